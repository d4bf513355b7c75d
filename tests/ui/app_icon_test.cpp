// The window icon comes from the resources linked into the program.
#include "ui/app_icon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>

#include "ui_fixture.h"

namespace {

TEST(AppIconTest, WindowIconHasEverySizeOfTheIconTheme) {
  EnsureApplication();
  SetAppIcon();
  const QIcon icon = QApplication::windowIcon();
  EXPECT_THAT(icon.availableSizes(),
              ::testing::UnorderedElementsAre(QSize(16, 16), QSize(22, 22), QSize(24, 24),
                                              QSize(32, 32), QSize(48, 48), QSize(64, 64),
                                              QSize(128, 128), QSize(256, 256)));
  // Pixels, not only a header: the middle is the icon's opaque background.
  const QImage image = icon.pixmap(QSize(64, 64)).toImage();
  EXPECT_NE(image.pixelColor(32, 32).alpha(), 0);
}

}  // namespace
