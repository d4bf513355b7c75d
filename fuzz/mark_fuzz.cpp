// DATA/Ions.seq as any file may hold it: a mark taken is one the program
// could have written, and written again it reads back the same.
#include <string>

#include "fuzz_check.h"
#include "net/outbox.h"
#include "net/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<TOutboxMark> m = ParseMark(text);
  if (!m) return 0;
  FUZZ_CHECK(m->Series.empty() || ValidSeries(m->Series));
  FUZZ_CHECK(m->Acked >= 0 && m->Reserved >= 0);
  for (const TArchiveSpan& a : m->Archives) FUZZ_CHECK(a.Count >= 0 && !a.Name.empty());
  const std::string again = MarkText(*m);
  const std::optional<TOutboxMark> back = ParseMark(again);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(MarkText(*back) == again);
  return 0;
}
