// The program on a large screen under a real window manager, whose frames
// decide where the tool windows go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "program_run.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

// A client window and the frame the window manager put around it.
struct TFramed {
  int X = 0, Y = 0, Width = 0, Height = 0;
  int Left = 0, Right = 0, Top = 0, Bottom = 0;  // frame extents
  int FrameLeft() const { return X - Left; }
  int FrameTop() const { return Y - Top; }
  int FrameRight() const { return X + Width + Right; }  // first column past the frame
};

// Shell steps for the script run under the window manager:
//   frame_of NAME          client geometry and frame extents of a window;
//   frames_until A B COND  writes frame_of A and B to the file frames, again
//                          every 0.1 s for up to 10 s until the awk condition
//                          on them ($1.. of A, $9.. of B) holds.
constexpr char kFrameSteps[] =
    "frame_of() {\n"
    "  id=$(xwininfo -name \"$1\" 2>/dev/null | sed -n 's/.*Window id: "
    "\\(0x[0-9a-f]*\\).*/\\1/p')\n"
    "  [ -n \"$id\" ] || { echo 0 0 0 0 0 0 0 0; return; }\n"
    "  g=$(xwininfo -id $id | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}"
    " /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}')\n"
    "  e=$(xprop -id $id _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | sed 's/,//g')\n"
    "  echo $g ${e:-0 0 0 0}\n"
    "}\n"
    "frames_until() {\n"
    "  i=0\n"
    "  while :; do\n"
    "    echo $(frame_of \"$1\") $(frame_of \"$2\") > frames\n"
    "    awk \"{ exit !($3) }\" frames && return\n"
    "    [ $i -lt 100 ] || return; i=$((i+1)); sleep 0.1\n"
    "  done\n"
    "}\n";

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xvfb-run", "openbox", "xwininfo", "xprop", "xwd", "xdotool"}) {
      if (!HaveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    std::filesystem::copy_file(VELM_EXE, dir_.Path() + "velm");
  }

  void WriteCfg(const TCfgRec& cfg) { WriteCfgFile(dir_.Path() + "velm.cfg", cfg); }

  // Starts openbox and the program on a screen of the given size, runs the
  // steps once its main window is there, then ends it with SIGTERM.
  void Run(const std::string& screen, const std::string& steps) {
    RunUnderOpenbox(screen,
                    "./velm & P=$!\n"
                    "W=$(timeout 20 xdotool search --sync --onlyvisible --name 'Velmora' | "
                    "head -1)\n" +
                        steps +
                        "kill -TERM $P\n"
                        "wait $P\n"
                        "echo $? > rc\n");
    EXPECT_EQ(ReadBytes(dir_.Path() + "rc"), "0\n");
  }

  // Runs the shell script from the test's folder on a screen of the given
  // size once openbox is up.
  void RunUnderOpenbox(const std::string& screen, const std::string& script) {
    WriteBytes(dir_.Path() + "run.sh",
               std::string("unset QT_QPA_PLATFORM\n") + kFrameSteps +
                   "openbox > openbox.log 2>&1 &\n"
                   "i=0; until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 0x ||"
                   " [ $i -gt 100 ]; do sleep 0.1; i=$((i+1)); done\n" +
                   script);
    const std::string cmd = "cd '" + dir_.Path() + "' && timeout 120 xvfb-run -a -s '-screen 0 " +
                            screen + "x24' sh run.sh > xvfb.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadBytes(dir_.Path() + "xvfb.log");
  }

  // The two windows frames_until looked at last.
  std::vector<TFramed> Frames() {
    std::istringstream in(ReadBytes(dir_.Path() + "frames"));
    std::vector<TFramed> frames(2);
    for (TFramed& w : frames)
      in >> w.X >> w.Y >> w.Width >> w.Height >> w.Left >> w.Right >> w.Top >> w.Bottom;
    return frames;
  }

  TempDir dir_;
};

TEST_F(DesktopTest, ToolWindowMeetsTheMainWindowAndAWideChartIsWhole) {
  // Main window at 400, 70 and wider than the design surface; the
  // Properties window shown at the first tick; vertical grid and overlay.
  TCfgRec cfg{};
  cfg.FormLeft = 400;
  cfg.FormTop = 70;
  cfg.FormWidth = 3000;
  cfg.FormHeight = 1400;
  cfg.sbLPos = 1;
  cfg.sbrPos = 10000;
  cfg.sbTPos = 980;
  cfg.sbbPos = 99;
  cfg.Flags = 2 + 16 + 64;
  cfg.ParamVisible = 1;
  WriteCfg(cfg);
  Run("3840x2160",
      "frames_until Properties 'Velmora 7K chart  :Counter'"
      " '$5 + $6 > 0 && $1 + $3 + $6 == $9 - $13'\n"
      "xwd -root -silent > shot.xwd\n");
  const std::vector<TFramed> f = Frames();
  const TFramed& param = f[0];
  const TFramed& form = f[1];
  EXPECT_GT(param.Left + param.Right, 0) << "the window manager framed the window";
  EXPECT_EQ(param.FrameRight(), form.FrameLeft()) << "the Properties window meets the edge";
  EXPECT_EQ(param.FrameTop(), form.FrameTop());

  TScreenShot shot;
  ASSERT_TRUE(ReadXwd(dir_.Path() + "shot.xwd", shot));
  // The plot ends 2 pixels inside the client area's right edge; its frame
  // line is the last column of the plot, surface white beyond it.
  const int y = form.Y + form.Height / 2;
  const int edge = form.X + form.Width;
  EXPECT_EQ(shot.At(edge - 3, y), 0x000000u) << "right frame line";
  EXPECT_EQ(shot.At(edge - 2, y), 0xFFFFFFu);
  EXPECT_EQ(shot.At(edge - 1, y), 0xFFFFFFu);
}

// No settings file: the Counter data window, shown by its "<<" label, opens
// beside the main window.
TEST_F(DesktopTest, FirstStartCounterDataWindowOpensBesideTheMainWindow) {
  Run("1600x1000",
      "xdotool windowmove --sync $W 100 100\n"
      "eval $(xdotool getwindowgeometry --shell $W)\n"
      "xdotool mousemove --window $W 8 $((HEIGHT - 32)) click 1\n"
      "frames_until 'Counter data' 'Velmora 7K chart '"
      " '$5 + $6 > 0 && $1 - $5 == $9 + $11 + $14 && $2 - $7 == $10 - $15'\n");
  const std::vector<TFramed> f = Frames();
  const TFramed& monitor = f[0];
  const TFramed& form = f[1];
  EXPECT_GT(monitor.Left + monitor.Right, 0) << "the window manager framed the window";
  EXPECT_EQ(monitor.FrameLeft(), form.FrameRight());
  EXPECT_EQ(monitor.FrameTop(), form.FrameTop());
  EXPECT_EQ(monitor.Height, 252);
}

// What the window manager lets the user do with the two tool windows: close
// them, but neither minimise nor maximise them.
TEST_F(DesktopTest, ToolWindowsOfferTheCloseBoxOnly) {
  TCfgRec cfg{};
  cfg.MonVisible = 1;
  cfg.ParamVisible = 1;
  WriteCfg(cfg);
  Run("1600x1000",
      "for n in Properties 'Counter data'; do\n"
      "  id=$(timeout 20 xdotool search --sync --onlyvisible --name \"^$n$\" | head -1)\n"
      "  echo \"$n: $(xprop -id $id _NET_WM_ALLOWED_ACTIONS)\" >> actions\n"
      "done\n");
  std::istringstream in(ReadBytes(dir_.Path() + "actions"));
  int windows = 0;
  for (std::string line; std::getline(in, line); ++windows) {
    EXPECT_NE(line.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << line;
    EXPECT_EQ(line.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << line;
    EXPECT_EQ(line.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << line;
  }
  EXPECT_EQ(windows, 2);
}

// The state of two programs' windows: the active window, the places of
// the main windows W1 and W2 in the stacking order (higher is nearer the
// front), and whether W1 and its Properties window T1 are shown.
struct TFront {
  long Active = 0;
  int PlaceW1 = 0;
  int PlaceW2 = 0;
  std::string MapStateW1;
  std::string MapStateT1;
};

TFront ReadFront(const std::string& path) {
  std::istringstream in(ReadBytes(path));
  TFront f;
  in >> f.Active >> f.PlaceW1 >> f.PlaceW2 >> f.MapStateW1 >> f.MapStateT1;
  return f;
}

// Two counters, two programs, their main windows overlapping: a start on
// lab-1's folder, whose program is behind lab-2's window or minimised,
// brings that program's windows to the front and ends.
TEST_F(DesktopTest, ASecondStartBringsTheFoldersProgramToTheFront) {
  const std::string d = dir_.Path();
  TCfgRec lab1{};
  lab1.FormLeft = 300;
  lab1.FormTop = 220;
  lab1.FormWidth = 600;
  lab1.FormHeight = 400;
  lab1.ParamVisible = 1;
  TCfgRec lab2 = lab1;
  lab2.FormLeft = 40;
  lab2.FormTop = 40;
  lab2.ParamVisible = 0;
  std::filesystem::create_directory(d + "lab-1");
  std::filesystem::create_directory(d + "lab-2");
  WriteCfgFile(d + "lab-1/velm.cfg", lab1);
  WriteCfgFile(d + "lab-2/velm.cfg", lab2);
  RunUnderOpenbox(
      "1024x768",
      "place() { echo \"$2\" | tr ' ' '\\n' | grep -nx \"$(printf '0x%x' $1)\" | cut -d: -f1; }\n"
      "mapped() { xwininfo -id $1 | awk '/Map State/{print $NF}'; }\n"
      "state() {\n"
      "  s=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')\n"
      "  echo $(xdotool getactivewindow) $(place $W1 \"$s\") $(place $W2 \"$s\")"
      " $(mapped $W1) $(mapped $T1) > $1\n"
      "}\n"
      // The Properties window follows its main window a moment later.
      "until_front() {\n"
      "  i=0; until { [ \"$(xdotool getactivewindow)\" = $W1 ] &&\n"
      "    [ \"$(mapped $T1)\" = IsViewable ]; } || [ $i -gt 100 ]; do\n"
      "    sleep 0.1; i=$((i+1)); done\n"
      "}\n"
      "until_hidden() {\n"
      "  i=0; until [ \"$(mapped $T1)\" != IsViewable ] || [ $i -gt 100 ]; do\n"
      "    sleep 0.1; i=$((i+1)); done\n"
      "}\n"
      "main_of() {\n"
      "  timeout 20 xdotool search --all --sync --onlyvisible --pid $1 --name '^Velmora' |"
      " head -1\n"
      "}\n"
      "./velm --dir lab-1 & P1=$!\n"
      "W1=$(main_of $P1)\n"
      "T1=$(timeout 20 xdotool search --all --sync --onlyvisible --pid $P1 --name '^Properties$')\n"
      "./velm --dir lab-2 & P2=$!\n"
      "W2=$(main_of $P2)\n"
      "echo $W1 $W2 $(xwininfo -id $W1 | awk '/Absolute upper-left X/{x=$NF}"
      " /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} END{print x, y, w}')"
      " $(xprop -id $W1 _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | sed 's/,//g') > windows\n"
      "xdotool windowactivate --sync $W2\n"
      "state behind\n"
      "xwd -root -silent > behind.xwd\n"
      "./velm --dir lab-1; echo $? > second\n"
      "until_front\n"
      "state front\n"
      "xwd -root -silent > front.xwd\n"
      "xdotool windowminimize --sync $W1\n"
      "until_hidden\n"
      "state minimised\n"
      "./velm --dir lab-1; echo $? >> second\n"
      "until_front\n"
      "state restored\n"
      "kill -TERM $P1 $P2\n"
      "wait $P1; echo $? > rc\n"
      "wait $P2; echo $? >> rc\n");
  EXPECT_EQ(ReadBytes(d + "second"), "0\n0\n") << "each second start ends at once";
  EXPECT_EQ(ReadBytes(d + "rc"), "0\n0\n");
  std::istringstream windows(ReadBytes(d + "windows"));
  long w1 = 0, w2 = 0;
  int x = 0, y = 0, width = 0, left = 0, right = 0, top = 0;
  windows >> w1 >> w2 >> x >> y >> width >> left >> right >> top;
  ASSERT_GT(top, 0) << "the window manager framed the window";

  const TFront behind = ReadFront(d + "behind");
  EXPECT_EQ(behind.Active, w2);
  EXPECT_LT(behind.PlaceW1, behind.PlaceW2);
  for (const char* name : {"front", "restored"}) {
    SCOPED_TRACE(name);
    const TFront f = ReadFront(d + name);
    EXPECT_EQ(f.Active, w1);
    EXPECT_GT(f.PlaceW1, f.PlaceW2);
    EXPECT_EQ(f.MapStateW1, "IsViewable");
    EXPECT_EQ(f.MapStateT1, "IsViewable");
  }
  const TFront minimised = ReadFront(d + "minimised");
  EXPECT_NE(minimised.MapStateW1, "IsViewable");
  EXPECT_NE(minimised.MapStateT1, "IsViewable");

  // Lab-1's title bar, half under lab-2's window before: whole after.
  TScreenShot before;
  TScreenShot after;
  ASSERT_TRUE(ReadXwd(d + "behind.xwd", before));
  ASSERT_TRUE(ReadXwd(d + "front.xwd", after));
  const int titleY = y - top / 2;
  const int underLab2 = x + 40;       // lab-2's window ends at 640
  const int clear = x + width - 120;  // between the title and the buttons
  EXPECT_NE(before.At(underLab2, titleY), before.At(clear, titleY));
  EXPECT_EQ(after.At(underLab2, titleY), after.At(clear, titleY));
  EXPECT_NE(after.At(clear, titleY), before.At(clear, titleY)) << "the title bar is active";
}

}  // namespace
