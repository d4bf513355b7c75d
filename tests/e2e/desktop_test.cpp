// The program on a large screen under a real window manager, whose frames
// decide where the tool windows go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "program_run.h"
#include "store/store.h"
#include "temp_dir.h"

namespace {

// A client window and the frame the window manager put around it.
struct TFramed {
  int X = 0, Y = 0, Width = 0, Height = 0;
  int Left = 0, Right = 0, Top = 0, Bottom = 0;  // frame extents
  int FrameLeft() const { return X - Left; }
  int FrameRight() const { return X + Width + Right; }  // first column past the frame
};

bool ReadFramed(std::istream& in, TFramed& w) {
  return static_cast<bool>(in >> w.X >> w.Y >> w.Width >> w.Height >> w.Left >> w.Right >> w.Top >>
                           w.Bottom);
}

// Prints the client geometry and frame extents of the named window.
constexpr char kFrameOf[] =
    "frame_of() {\n"
    "  id=$(xwininfo -name \"$1\" | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p')\n"
    "  g=$(xwininfo -id $id | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}"
    " /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}')\n"
    "  echo $g $(xprop -id $id _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')\n"
    "}\n";

TEST(DesktopTest, ToolWindowMeetsTheMainWindowAndAWideChartIsWhole) {
  for (const char* tool : {"xvfb-run", "openbox", "xwininfo", "xprop", "xwd"}) {
    if (!HaveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  const std::string d = dir.Path();
  std::filesystem::copy_file(VELM_EXE, d + "velm");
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
  WriteBytes(d + "velm.cfg", std::string(reinterpret_cast<const char*>(&cfg), sizeof cfg));
  WriteBytes(d + "run.sh", std::string("unset QT_QPA_PLATFORM\n") + kFrameOf +
                               "openbox > openbox.log 2>&1 &\n"
                               "i=0; until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 0x ||"
                               " [ $i -gt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                               "./velm & P=$!\n"
                               "i=0; until xwininfo -name Properties >/dev/null 2>&1 ||"
                               " [ $i -gt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
                               "sleep 1\n"
                               "frame_of Properties > frames\n"
                               "frame_of 'Velmora 7K chart  :Counter' >> frames\n"
                               "xwd -root -silent > shot.xwd\n"
                               "kill -TERM $P\n"
                               "wait $P\n"
                               "echo $? > rc\n");
  const std::string cmd = "cd '" + d +
                          "' && timeout 120 xvfb-run -a -s '-screen 0 3840x2160x24' sh run.sh"
                          " > xvfb.log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadBytes(d + "xvfb.log");
  EXPECT_EQ(ReadBytes(d + "rc"), "0\n");

  std::istringstream frames(ReadBytes(d + "frames"));
  TFramed param, form;
  ASSERT_TRUE(ReadFramed(frames, param) && ReadFramed(frames, form)) << ReadBytes(d + "frames");
  EXPECT_GT(param.Left + param.Right, 0) << "the window manager framed the window";
  EXPECT_EQ(param.FrameRight(), form.FrameLeft()) << "the Properties window meets the edge";
  EXPECT_EQ(param.Y - param.Top, form.Y - form.Top);

  TScreenShot shot;
  ASSERT_TRUE(ReadXwd(d + "shot.xwd", shot));
  // The plot ends 2 pixels inside the client area's right edge; its frame
  // line is the last column of the plot, surface white beyond it.
  const int y = form.Y + form.Height / 2;
  const int edge = form.X + form.Width;
  EXPECT_EQ(shot.At(edge - 3, y), 0x000000u) << "right frame line";
  EXPECT_EQ(shot.At(edge - 2, y), 0xFFFFFFu);
  EXPECT_EQ(shot.At(edge - 1, y), 0xFFFFFFu);
}

}  // namespace
