/*
 * Drives the Network page through its fields and its apply click, with a real TPublishing working
 * on the test's own settings file. Applying either saves the fields to NetworkFile or refuses them
 * with a message. The status label is read after a Tick and joins two lines: the state of the
 * counter, then why nothing is published. Each test starts publishing before the windows.
 */
#include "ui/network_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <memory>

#include "net/payload.h"
#include "net/publishing.h"
#include "platform/credentials.h"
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
    // The global only borrows the object, which the fixture owns until after TearDown. It is
    // cleared first, so the base teardown cannot reach publishing through it.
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
  // The defaults checked below come from the program, as showing the page writes no file.
  EXPECT_FALSE(FileExists(NetworkFile));
  EXPECT_FALSE(Page()->cbPublish->isChecked());
  EXPECT_TRUE(Page()->cbDiscovery->isChecked());
  EXPECT_EQ(Page()->eDiscoveryPrefix->text(), "homeassistant");
}

TEST_F(NetworkPageTest, ApplyWritesTheFileAndShowsTheSettingsAsUsed) {
  publishing->Start();
  Start();
  Page()->eBroker->setText(" mqtt://broker.example.org ");
  Page()->eStation->setText("lab 1/a");
  Page()->eUser->setText("lab1");
  Page()->ePassword->setText("p w");
  Page()->cbDiscovery->setChecked(false);
  Page()->eDiscoveryPrefix->setText(" site-2/ha ");
  // isHidden reads the label's own flag; isVisible would be false as long as the window around it
  // is not shown.
  EXPECT_FALSE(Page()->lClear->isHidden());
  Page()->bApplyClick();
  EXPECT_TRUE(messages.empty());
  const TPublishConfig saved = LoadPublishConfig(NetworkFile);
  // Blanks around the broker and the prefix are cut off, the one inside the password stays, and
  // the station is stored and shown as StationName makes it.
  EXPECT_EQ(saved.Settings.Broker, "mqtt://broker.example.org");
  EXPECT_EQ(saved.Settings.Station, StationName("lab 1/a"));
  EXPECT_EQ(saved.Settings.Password, "p w");
  EXPECT_FALSE(saved.Settings.Discovery);
  EXPECT_EQ(saved.Settings.DiscoveryPrefix, "site-2/ha");
  EXPECT_EQ(Page()->eStation->text().toStdString(), StationName("lab 1/a"));
  Tick();
  // cbPublish was left unticked, so the reason is no longer the lack of settings.
  EXPECT_EQ(Status(),
            "No counter port open\n"
            "Not publishing: publishing is switched off");
  Page()->eBroker->setText("mqtts://broker.example.org");
  EXPECT_TRUE(Page()->lClear->isHidden());
}

// An empty prefix is the default one; a prefix that makes no topic is saved
// as typed, and the status says why nothing is published.
TEST_F(NetworkPageTest, DiscoveryPrefixEmptyOrNoTopic) {
  publishing->Start();
  Start();
  Page()->cbPublish->setChecked(true);
  Page()->eBroker->setText("mqtt://127.0.0.1:1");
  Page()->eDiscoveryPrefix->setText("");
  Page()->bApplyClick();
  EXPECT_EQ(LoadPublishConfig(NetworkFile).Settings.DiscoveryPrefix, "homeassistant");
  EXPECT_EQ(Page()->eDiscoveryPrefix->text(), "homeassistant");
  // In MQTT '#' is a wildcard for subscriptions and cannot stand in a topic that is published to.
  Page()->eDiscoveryPrefix->setText("ha/#");
  Page()->bApplyClick();
  EXPECT_TRUE(messages.empty());
  Tick();
  EXPECT_EQ(Status(),
            "No counter port open\nNot publishing: discovery_prefix=ha/# is no topic: letters, "
            "digits, '_' and '-' in "
            "levels joined by '/'");
  publishing->Stop();
}

// The station name shown while the field is empty is the one publishing
// would use: on a folder of --dir, with the folder's name.
TEST_F(NetworkPageTest, TheDefaultStationShownIsTheFoldersOwn) {
  // Set before publishing and the windows start, since both the name used and the one shown depend
  // on it. It is global, so the test clears it again at its end.
  StationFolder = "/home/ann/counters/lab-2/";
  publishing->Start();
  Start();
  EXPECT_EQ(Page()->eStation->placeholderText().toStdString(),
            DefaultStation(ComputerName(), StationFolder));
  StationFolder.clear();
}

TEST_F(NetworkPageTest, ASettingThatCannotBeStoredIsRefusedWithAMessage) {
  publishing->Start();
  Start();
  // Unlike the broker's, a blank at the edge of the password is not cut off: the whole apply is
  // refused and no file appears.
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
