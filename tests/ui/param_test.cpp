/*
 * Drives the Properties window as a user would and checks what that leaves in the boxes, paths,
 * files and request counters. A click often only raises a counter such as RedrawRequest or
 * PictureRequest, and the next Tick does the work. Tests therefore read a counter before the Tick,
 * and the chart, the caption or the bitmap after it. Outside the test of the dialog's owner,
 * dialogs.Answer stands for the user's choice of a file, and message boxes are collected in
 * messages, so no test waits for a person.
 */
#include "ui/param.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <map>

#include "chart/gr_types.h"
#include "platform/files.h"
#include "ui/dialogs.h"
#include "ui/graf.h"
#include "ui/requests.h"
#include "ui_fixture.h"

namespace {

class ParamTest : public UiTest {
 protected:
  // The order is that of the flag bits, not of the names: entry i belongs to bit 2 << i, so
  // cbCounter is 64, cbFile 128 and CheckBox6 256. FlagsRoundTripThroughTheCheckBoxes pairs the
  // two lists by index.
  std::vector<QCheckBox*> Boxes() const {
    return {fparam->CheckBox1, fparam->CheckBox2, fparam->CheckBox3, fparam->CheckBox4,
            fparam->CheckBox5, fparam->cbCounter, fparam->cbFile,    fparam->CheckBox6};
  }
  // A log of n records, Plus = i, beside the program.
  std::string Log(const std::string& name, int n) {
    WriteSyntheticLog(Path(name), n);
    return Path(name);
  }
  // The answer stays set after the click, so a later dialog in the same test gets it too unless
  // the test changes or resets it.
  void Open(const std::string& path) {
    dialogs.Answer = path;
    fparam->SpeedButton4Click();
  }
};

TEST_F(ParamTest, FlagsRoundTripThroughTheCheckBoxes) {
  const int bits[] = {2, 4, 8, 16, 32, 64, 128, 256};
  for (const int32_t flags : {0, 510, 256, 288, 511, 3}) {
    TCfgRec cfg{};
    cfg.Flags = flags;
    StartWith(cfg);
    const std::vector<QCheckBox*> boxes = Boxes();
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i]->isChecked(), (flags & bits[i]) != 0) << flags << " bit " << bits[i];
    }
    Close();
    // Bit 1 has no box and is lost when the flags are written: 511 comes back as 510, and 3 as 2.
    EXPECT_EQ(ReadCfgFile().Flags, flags & ~1) << flags;
  }
}

TEST_F(ParamTest, UntickedGridStaysClearedInTheNextRun) {
  TCfgRec cfg{};
  cfg.Flags = 510;
  StartWith(cfg);
  fparam->CheckBox4->click();
  Close();
  // No settings are written in between, so this run reads the file that Close left. CheckBox4
  // carries bit 16, which makes the flags 510 - 16 = 494.
  Start();
  EXPECT_FALSE(fparam->CheckBox4->isChecked());
  EXPECT_TRUE(fparam->CheckBox5->isChecked());
  EXPECT_EQ(ShowFlags, 510 - 16);
}

TEST_F(ParamTest, StoredPageIndexAboveTwoOpensTheFilePage) {
  TCfgRec cfg{};
  cfg.PageIndex = 3;
  WriteCfg(cfg);
  Start();
  // Index 3 is a real page, "Network", yet a stored 3 falls back to page 0, and Cfg is corrected
  // at the start as well.
  EXPECT_EQ(fparam->PageControl1->currentIndex(), 0);
  EXPECT_EQ(fparam->PageControl1->tabText(0), "File");
  EXPECT_EQ(Cfg.PageIndex, 0);
  fparam->PageControl1->setCurrentIndex(2);
  EXPECT_EQ(fparam->PageControl1->tabText(2), "Monitor");
  EXPECT_EQ(Cfg.PageIndex, 2);
}

TEST_F(ParamTest, OpenDialogIsPreparedAtEveryClick) {
  Start();
  // An empty Answer is a cancelled dialog.
  dialogs.Answer.reset();
  fparam->SpeedButton4Click();
  ASSERT_EQ(dialogs.Asked.size(), 1u);
  const TFileDialogOptions& o = dialogs.Asked[0];
  EXPECT_EQ(o.Title, "Open DATA file");
  EXPECT_EQ(o.InitialDir, UserDir);
  EXPECT_EQ(o.Filter, "DATA files (*.DAT)|*.DAT");
  EXPECT_EQ(o.DefaultExt, "dat");
  // No Tick has run, so the requests raised at creation still stand, and the cancelled dialog has
  // added none.
  EXPECT_EQ(RedrawRequest + CaptionRequest, 2);  // from creation only
  EXPECT_EQ(InputFile, CounterFile);
}

TEST_F(ParamTest, FilesWithoutAWholeRecordAreRefused) {
  Start();
  // Serves the requests raised at creation, so that the zeros below show what the refused files
  // did.
  Tick();
  // A record takes 16 bytes, so 20 bytes are one record and four left over, which is refused just
  // like the empty file.
  for (const size_t size : {size_t{0}, size_t{20}}) {
    WriteBytes(Path("bad.dat"), std::string(size, '\1'));
    Open(Path("bad.dat"));
    EXPECT_EQ(messages.back(), "Unkcnown file format");
    EXPECT_EQ(InputFile, CounterFile);
    EXPECT_FALSE(fparam->cbFile->isChecked());
    EXPECT_EQ(RedrawRequest, 0);
    EXPECT_EQ(CaptionRequest, 0);
  }
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(ParamTest, FileOfTwoRecordsIsAcceptedAndCharted) {
  Start();
  Tick();
  Open(Log("two.dat", 2));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(InputFile, Path("two.dat"));
  EXPECT_TRUE(fparam->cbFile->isChecked());
  Tick();
  EXPECT_EQ(Field->RecCount, 2);
  EXPECT_EQ(fparam->efname->text(), "two.dat");
  EXPECT_EQ(fparam->eInpSize->text(), "2");
  EXPECT_EQ(fparam->eFstart->text().toStdString(), InfoText(SyntheticRec(0).Time));
  EXPECT_EQ(fparam->eFstart->toolTip(), fparam->eFstart->text());
  EXPECT_EQ(Form1->windowTitle(), "Velmora 7K chart : file <two.dat>");
}

TEST_F(ParamTest, OpeningAnotherFileSwitchesFromTheCounterToTheFile) {
  Cfg.Flags = 64;
  Start();
  Tick();
  Open(Log("other.dat", 50));
  EXPECT_FALSE(fparam->cbCounter->isChecked());
  EXPECT_TRUE(fparam->cbFile->isChecked());
  Tick();
  EXPECT_TRUE(Field->FromFile);
  EXPECT_FALSE(Field->FromCounter);
  EXPECT_EQ(Form1->windowTitle(), "Velmora 7K chart : file <other.dat>");
}

TEST_F(ParamTest, OpeningTheCounterLogKeepsTheSourceBoxes) {
  WriteSyntheticLog(CounterFile, 3);
  Cfg.Flags = 64;
  Start();
  // The chosen path is the counter log itself, so the source does not switch to the file, as it
  // does for another log.
  Open(CounterFile);
  EXPECT_TRUE(fparam->cbCounter->isChecked());
  EXPECT_FALSE(fparam->cbFile->isChecked());
  EXPECT_EQ(InputFile, CounterFile);
}

TEST_F(ParamTest, InfoFieldsKeepTheirDesignTextsUntilDataIsCharted) {
  Start();
  Tick();
  EXPECT_EQ(fparam->eSelSize->text(), "EDIT1");
  EXPECT_EQ(fparam->efname->text(), "efname");
}

TEST_F(ParamTest, SavingASelectionWritesLogAndTableNowAndPictureAtTheNextTick) {
  Start();
  Open(Log("in.dat", 100));
  fparam->CheckBox1->setChecked(true);
  Tick();
  ASSERT_GT(Field->WinCount, 0);
  EXPECT_EQ(fparam->eSelSize->text().toInt(), Field->WinCount);
  // The answer has no extension; the three targets are made from it by adding .dat, .txt and .bmp.
  dialogs.Answer = Path("sel");
  fparam->SpeedButton2Click();
  EXPECT_EQ(dialogs.Asked.back().Title, "Save DATA file");
  EXPECT_EQ(SelFile, Path("sel.dat"));
  EXPECT_EQ(TxtFile, Path("sel.txt"));
  EXPECT_EQ(BmpFile, Path("sel.bmp"));
  EXPECT_EQ(SizeOf(SelFile), 16 * Field->WinCount);
  EXPECT_GT(SizeOf(TxtFile), 0);
  // SizeOf gives -1 for a file that does not exist: the click has only asked for the picture, and
  // the Tick below writes it.
  EXPECT_EQ(SizeOf(BmpFile), -1);
  Tick();
  EXPECT_GT(SizeOf(BmpFile), 0);
  EXPECT_EQ(messages.back(), "Bitmap saved as " + NativePath(BmpFile));
}

TEST_F(ParamTest, SavingOntoTheInputFileIsRefusedAndTouchesNothing) {
  Start();
  const std::string input = Log("in.dat", 10);
  Open(input);
  Tick();
  const std::string before = ReadBytes(input);
  const std::string bmp = BmpFile;
  // This spells the input file's path in another way, so comparing the two strings would not
  // notice that they are the same file.
  dialogs.Answer = dir.Path() + "./in.dat";
  fparam->SpeedButton2Click();
  EXPECT_EQ(messages.back(), "File in.dat is input file");
  EXPECT_EQ(ReadBytes(input), before);
  EXPECT_EQ(SelFile, "");
  // The paths change only after the checks have passed, so a refusal leaves SelFile empty and
  // BmpFile as it was.
  EXPECT_EQ(BmpFile, bmp);
  EXPECT_EQ(SizeOf(Path("in.txt")), -1);
  EXPECT_EQ(PictureRequest, 0);
}

TEST_F(ParamTest, CancelledDialogsChangeNothing) {
  Start();
  Tick();
  dialogs.Answer.reset();
  fparam->SpeedButton4Click();
  fparam->SpeedButton2Click();
  EXPECT_EQ(InputFile, CounterFile);
  EXPECT_EQ(SelFile, "");
  EXPECT_EQ(PictureRequest + RedrawRequest, 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ParamTest, ButtonsRaiseTheirRequests) {
  Start();
  fparam->c3->click();
  EXPECT_EQ(Cfg.PortNum, 3);
  EXPECT_EQ(PortRequest, 1);
  fparam->RadioButton5->click();
  EXPECT_EQ(MeasureTimeMs, 4000);
  EXPECT_EQ(MeasureRequest, 1);
  fparam->BitBtn2->click();
  fparam->BitBtn2->click();
  // The steps add up while the request stays at 1, so one pass serves both clicks.
  EXPECT_EQ(FontDelta, 2);
  EXPECT_EQ(FontRequest, 1);
  fparam->SpeedButton3->click();
  EXPECT_EQ(PictureRequest, 1);
}

TEST_F(ParamTest, ClickingTheChosenRadioButtonAgainDoesNothing) {
  Start();
  fparam->c3->click();
  fparam->RadioButton5->click();
  PortRequest = 0;
  MeasureRequest = 0;
  // Set apart from the chosen button on purpose: if the click below were handled again, PortNum
  // would go back to 3.
  Cfg.PortNum = 0;
  fparam->c3->click();
  fparam->RadioButton5->click();
  EXPECT_EQ(PortRequest, 0);
  EXPECT_EQ(MeasureRequest, 0);
  EXPECT_EQ(Cfg.PortNum, 0);
  // A button that was not chosen still raises its request, so the zeros above are not due to dead
  // buttons.
  fparam->RadioButton4->click();
  EXPECT_EQ(MeasureRequest, 1);
  EXPECT_EQ(MeasureTimeMs, 1000);
}

TEST_F(ParamTest, CounterBoxMakesTheCounterLogTheInputFile) {
  Start();
  Open(Log("f.dat", 5));
  fparam->cbCounter->click();
  EXPECT_EQ(InputFile, CounterFile);
  EXPECT_TRUE(Field->FromCounter);
  // Unticking ends the charting of the counter but does not bring back f.dat as the input file.
  fparam->cbCounter->click();
  EXPECT_FALSE(Field->FromCounter);
  EXPECT_EQ(InputFile, CounterFile);
}

TEST_F(ParamTest, HidingThePropertiesWindowAsksForARedraw) {
  Start();
  Form1->Label5Click();
  RedrawRequest = 0;
  // Closing only hides the window; the object lives on and is used right after.
  fparam->close();
  EXPECT_FALSE(fparam->isVisible());
  EXPECT_EQ(RedrawRequest, 1);
  EXPECT_EQ(Form1->Label5->text(), ">>");
}

// Owned by the stay-on-top Properties window, a file dialog opens over it
// instead of half hidden under it.
TEST_F(ParamTest, FileDialogsBelongToThePropertiesWindow) {
  Start();
  Form1->Label5Click();
  TQtDialogs qtDialogs;
  qtDialogs.SetParent(fparam);
  const QWidget* owner = nullptr;
  // OpenFile does not return while its dialog is open, so this is queued beforehand and runs
  // inside the dialog's own event loop. It notes the parent and closes the dialog, which makes
  // OpenFile return false.
  QTimer::singleShot(0, [&owner] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    owner = dialog->parentWidget();
    dialog->close();
  });
  EXPECT_FALSE(
      qtDialogs.OpenFile({"Open DATA file", dir.Path(), "DATA files (*.DAT)|*.DAT", "dat"}));
  EXPECT_EQ(owner, fparam);
}

TEST_F(ParamTest, RunTimeErrorInAClickIsShownAndTheProgramGoesOn) {
  Start();
  // Two readings of 30000000 can be opened and charted; the overflow comes up only when the
  // selection is saved.
  WriteRecs(Path("big.dat"), {{40000.5, 30000000, 100}, {40000.6, 30000000, 100}});
  Open(Path("big.dat"));
  Tick();
  messages.clear();
  dialogs.Answer = Path("sel.dat");
  // Goes through the button, not straight to the handler, so the error arises while Qt is
  // delivering the click. It must end in a message there, before a picture is asked for.
  fparam->SpeedButton2->click();
  ASSERT_EQ(messages, std::vector<std::string>{"Integer overflow"});
  EXPECT_EQ(PictureRequest, 0);
  Tick();
}

// While a log file is charted, the counter log, the settings file and names
// whose log copy, text table and picture would share a file are refused
// before anything is written or any path changes.
TEST_F(ParamTest, SavingOntoTheCounterLogTheSettingsFileOrOneFileForTwoTargetsIsRefused) {
  WriteSyntheticLog(CounterFile, 50);
  Start();
  Open(Log("in.dat", 10));
  Tick();
  // Gives the settings file known contents, so that the comparison below would show it being
  // overwritten.
  WriteBytes(CfgFile, "the settings of the previous run");
  const struct {
    std::string chosen;
    std::string message;
  } cases[] = {{CounterFile, "File Ions.dat is counter log"},
               {DataDir + "/Ions", "File Ions.dat is counter log"},
               {CfgFile, "File velm.cfg is settings file"},
               {Path("sel.txt"), "File sel.txt is used twice"},
               {Path("sel.bmp"), "File sel.bmp is used twice"}};
  // Holds the contents of each file below the test's folder. Files that a refused save might
  // create are not in it, which is why sel.txt and sel.bmp are looked for separately.
  std::map<std::string, std::string> before;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Path()))
    if (e.is_regular_file()) before[e.path().string()] = ReadBytes(e.path().string());
  const std::string bmp = BmpFile;
  for (const auto& c : cases) {
    messages.clear();
    dialogs.Answer = c.chosen;
    fparam->SpeedButton2Click();
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
  }
  for (const auto& [path, bytes] : before) EXPECT_EQ(ReadBytes(path), bytes) << path;
  EXPECT_EQ(SizeOf(Path("sel.txt")), -1);
  EXPECT_EQ(SizeOf(Path("sel.bmp")), -1);
  EXPECT_EQ(SelFile, "");
  EXPECT_EQ(BmpFile, bmp);
  EXPECT_EQ(PictureRequest, 0);
  // A picture request left behind by a refused save would be served here and create BmpFile.
  Tick();
  EXPECT_EQ(SizeOf(BmpFile), -1);
}

}  // namespace
