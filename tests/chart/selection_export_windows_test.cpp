// Windows names a file regardless of the case of its letters.
#include "selection_export_fixture.h"

namespace {

TEST_F(SelectionExportTest, RefusesTheInputFileSpelledInOtherCase) {
  SelectWholeInput();
  ExpectRefusedAsTarget(Path("IN.DAT"));
}

// The refusal quotes the target's own spelling, In.Dat and not in.dat. Choosing sel.TXT collides
// with the derived sel.txt, and the message names the derived one.
TEST_F(SelectionTargetsTest, NamesThatDifferOnlyInCaseAreOneFile) {
  WriteSyntheticLog(InputFile, 3);
  WriteSyntheticLog(CounterFile, 3);
  ExpectRefusals({
      {InputFile, Path("In.Dat"), "File In.Dat is input file"},
      {InputFile, Path("data/ions.dat"), "File ions.dat is counter log"},
      {InputFile, Path("sel.TXT"), "File sel.txt is used twice"},
      {InputFile, Path("sel.BMP"), "File sel.bmp is used twice"},
  });
}

}  // namespace
