// Readings that arrived behind a gap, on disk until the gap is filled:
// waiting.dat and waiting.seq in the station's folder, in the formats of the
// month logs, in rising seq. However long a gap stays open, they cost no
// memory, and a reading is acknowledged only once it is in these files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/ion_rec.h"

class TWaitingLog {
 public:
  // dir: the station's folder, ending in '/'.
  explicit TWaitingLog(std::string dir);

  // Finds the readings from seq next on, after any end; false, and why,
  // when the files cannot be read or cut back to whole records.
  bool Open(int64_t next, std::string& why);
  // seq above Last(); false, and why, when it is not wholly there.
  bool Append(int64_t seq, const TIonRec& rec, std::string& why);
  // The first reading not yet taken; nothing when none waits (or it cannot
  // be read, why then says so).
  std::optional<std::pair<int64_t, TIonRec>> Front(std::string& why);
  // Takes the front; the files are emptied once the last is taken.
  void Pop();
  // The highest seq waiting; -1 when none.
  int64_t Last() const { return last_; }
  int64_t Count() const { return count_ - front_; }
  // Closes the files; they open again when needed.
  void Close();
  void AddOpenFiles(std::vector<const TFile*>& files) const;

 private:
  bool OpenFiles(std::string& why);
  bool Fill(std::string& why);
  void Empty();

  std::string dir_;
  TFile dat_;
  TFile seq_;
  // Records in the files, and the index of the first not yet taken.
  int64_t count_ = 0;
  int64_t front_ = 0;
  int64_t last_ = -1;
  // Read ahead from front_ on.
  std::vector<int64_t> seqs_;
  std::vector<TIonRec> recs_;
  size_t at_ = 0;
};
