#include "ui/app_icon.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

void SetAppIcon() {
  // Bitmaps of every size, not the SVG: not every Qt has the SVG plugin.
  QIcon icon;
  for (QDirIterator it(":/icons"); it.hasNext();) icon.addFile(it.next());
  QApplication::setWindowIcon(icon);
}
