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
    WriteBytes(
        dir_.Path() + "run.sh",
        std::string("unset QT_QPA_PLATFORM\n") + kFrameSteps +
            "openbox > openbox.log 2>&1 &\n"
            "i=0; until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 0x ||"
            " [ $i -gt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
            "./velm & P=$!\n"
            "W=$(timeout 20 xdotool search --sync --onlyvisible --name 'Velmora' | head -1)\n" +
            steps +
            "kill -TERM $P\n"
            "wait $P\n"
            "echo $? > rc\n");
    const std::string cmd = "cd '" + dir_.Path() + "' && timeout 120 xvfb-run -a -s '-screen 0 " +
                            screen + "x24' sh run.sh > xvfb.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadBytes(dir_.Path() + "xvfb.log");
    EXPECT_EQ(ReadBytes(dir_.Path() + "rc"), "0\n");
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

}  // namespace
