/*
 * Checks how the program's arguments become a command and a store folder, and how that folder is
 * then made. Parsing yields a command with either a normalized absolute folder, an empty one or an
 * error text. It does not need the folder to exist; StoreFolder creates it later and answers with
 * an empty string when it cannot.
 */
#include "store/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "store/store.h"
#include "temp_dir.h"

namespace {

// The expected folders are built in the form the parser gives: UTF-8, forward slashes and a slash
// at the end.
std::string Here() {
  const std::u8string here = std::filesystem::current_path().generic_u8string();
  return std::string(here.begin(), here.end()) + "/";
}

// Help and version leave the folder empty even when one was given before them. Help also ends the
// parsing, so the unknown option after it is no error.
TEST(CommandLine, FolderAndRequests) {
  const struct {
    std::vector<std::string> Args;
    TCommand Command;
    std::string Dir;  // relative ones below the current folder
  } cases[] = {
      {{}, TCommand::Run, ""},
      {{"--dir", "lab-1"}, TCommand::Run, "lab-1/"},
      {{"--dir", "counters/./x/../lab-2/"}, TCommand::Run, "counters/lab-2/"},
      {{"--help"}, TCommand::Help, ""},
      {{"--version"}, TCommand::Version, ""},
      {{"--dir", "lab-1", "--version"}, TCommand::Version, ""},
      {{"--help", "--bogus"}, TCommand::Help, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TCommandLine line = ParseCommandLine(c.Args);
    EXPECT_EQ(line.Command, c.Command);
    EXPECT_EQ(line.Dir, c.Dir.empty() ? "" : Here() + c.Dir);
  }
}

// The closing slash is added where it is missing and not doubled where it is there.
TEST(CommandLine, AnAbsoluteFolderStaysAsItIs) {
  TempDir dir;
  EXPECT_EQ(ParseCommandLine({"--dir", dir.Path() + "lab-1"}).Dir, dir.Path() + "lab-1/");
  EXPECT_EQ(ParseCommandLine({"--dir", dir.Path()}).Dir, dir.Path());
}

// The first wrong argument decides: an unknown option before --help is an error, though after it
// the same option is ignored. A word starting with a dash is not taken as the folder of --dir.
TEST(CommandLine, WrongOnesSayWhatIsWrong) {
  const struct {
    std::vector<std::string> Args;
    std::string Error;
  } cases[] = {
      {{"--dir"}, "--dir needs a folder"},
      {{"--dir", ""}, "--dir needs a folder"},
      {{"--dir", "--help"}, "--dir needs a folder"},
      {{"--dir", "a", "--dir", "b"}, "--dir given twice"},
      {{"--folder", "a"}, "unknown option --folder"},
      {{"--dir=a"}, "unknown option --dir=a"},
      {{"-platform", "offscreen"}, "unknown option -platform"},
      {{"lab-1"}, "unexpected argument lab-1"},
      {{"--bogus", "--help"}, "unknown option --bogus"},
      {{"--dir", "~/lab-1"},
       "the folder ~/lab-1 starts with ~, which is not expanded here; write the whole path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TCommandLine line = ParseCommandLine(c.Args);
    EXPECT_EQ(line.Command, TCommand::Wrong);
    EXPECT_EQ(line.Error, c.Error);
    // No folder is handed on with an error, not even the valid first one when --dir is given
    // twice.
    EXPECT_EQ(line.Dir, "");
  }
}

TEST(StoreFolder, AGivenFolderIsMadeWithItsParents) {
  TempDir dir;
  const std::string lab = dir.Path() + "counters/lab-1/";
  EXPECT_EQ(StoreFolder(lab), lab);
  EXPECT_TRUE(std::filesystem::is_directory(lab));
  EXPECT_TRUE(std::filesystem::is_empty(lab)) << "the store is opened later";
  // A regular file in the place of a parent folder makes creation fail.
  WriteBytes(dir.Path() + "file", "");
  EXPECT_EQ(StoreFolder(dir.Path() + "file/lab-1/"), "");
}

}  // namespace
