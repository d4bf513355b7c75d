// The UTC offsets readings go out with. A local time of the hour repeated
// when summer time ends is told apart by the readings before it in the log,
// so a reading sent again gets the offset it first went out with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/text.h"
#include "net/outbox.h"

class TReadingOffsets {
 public:
  explicit TReadingOffsets(const TOutbox& outbox) : outbox_(outbox) {}

  // The offset of the reading seq, whose record is rec.
  long Of(int64_t seq, const TIonRec& rec);

 private:
  std::optional<TLocalStamp> Before(int64_t seq) const;

  const TOutbox& outbox_;
  // The last readings asked for: the sending in log order and the answers
  // to requests beside it each go on from one of them without a look back.
  struct TRecent {
    std::optional<int64_t> Seq;
    TLocalStamp Stamp;
  };
  TRecent recent_[4];
  size_t oldest_ = 0;
};
