#include "ui/network_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <memory>

#include "net/publishing.h"
#include "platform/files.h"
#include "ui/param.h"
#include "ui_fixture.h"

namespace {

class NetworkPageTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    publishing = std::make_unique<TPublishing>(NetworkFile, DataDir);
    Publishing = publishing.get();
  }
  void TearDown() override {
    Publishing = nullptr;
    UiTest::TearDown();
  }
  TNetworkPage* Page() const { return fparam->NetworkPage; }
  std::string Status() const { return Page()->lStatus->text().toStdString(); }

  std::unique_ptr<TPublishing> publishing;
};

TEST_F(NetworkPageTest, FollowsMonitorAndSaysWhyNothingIsPublished) {
  publishing->Start();
  Start();
  ASSERT_EQ(fparam->PageControl1->count(), 4);
  EXPECT_EQ(fparam->PageControl1->tabText(3), "Network");
  EXPECT_EQ(fparam->PageControl1->widget(3), Page());
  Tick();
  EXPECT_EQ(Status(),
            "No counter port open\n"
            "Not publishing: no network settings");
  EXPECT_FALSE(FileExists(NetworkFile));
  EXPECT_FALSE(Page()->cbPublish->isChecked());
  EXPECT_TRUE(Page()->cbDiscovery->isChecked());
}

TEST_F(NetworkPageTest, ApplyWritesTheFileAndShowsTheSettingsAsUsed) {
  publishing->Start();
  Start();
  Page()->eBroker->setText(" mqtt://broker.example.org ");
  Page()->eStation->setText("lab 1/a");
  Page()->eUser->setText("lab1");
  Page()->ePassword->setText("p w");
  Page()->cbDiscovery->setChecked(false);
  EXPECT_FALSE(Page()->lClear->isHidden());
  Page()->bApplyClick();
  EXPECT_TRUE(messages.empty());
  const TPublishConfig saved = LoadPublishConfig(NetworkFile);
  EXPECT_EQ(saved.Settings.Broker, "mqtt://broker.example.org");
  EXPECT_EQ(saved.Settings.Station, "lab_1_a");
  EXPECT_EQ(saved.Settings.Password, "p w");
  EXPECT_FALSE(saved.Settings.Discovery);
  EXPECT_EQ(Page()->eStation->text(), "lab_1_a");
  Tick();
  EXPECT_EQ(Status(),
            "No counter port open\n"
            "Not publishing: publishing is switched off");
  Page()->eBroker->setText("mqtts://broker.example.org");
  EXPECT_TRUE(Page()->lClear->isHidden());
}

TEST_F(NetworkPageTest, ASettingThatCannotBeStoredIsRefusedWithAMessage) {
  publishing->Start();
  Start();
  Page()->ePassword->setText(" x");
  Page()->bApplyClick();
  EXPECT_EQ(messages, std::vector<std::string>{
                          "password cannot begin or end with a blank or hold a line break"});
  EXPECT_FALSE(FileExists(NetworkFile));
}

TEST_F(NetworkPageTest, DamagedFileIsShownAsFarAsItWasRead) {
  WriteBytes(NetworkFile, "[publish]\nenabled=true\nbroker=mqtt://b\nusername=u\nenabled=true\n");
  publishing->Start();
  Start();
  Tick();
  EXPECT_EQ(Status(),
            "No counter port open\nNot publishing: velm-network.ini: line 5: enabled given twice");
}

}  // namespace
