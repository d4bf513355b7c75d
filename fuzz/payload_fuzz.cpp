// The payloads a station or the collector reads from the broker: a reading
// on velm/<station>/reading and a resend request on velm/<station>/resend.
// Whatever arrives, a payload taken is one the program could have written:
// written again and read back, it gives the same reading or request.
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "net/payload.h"

namespace {

void CheckReading(const std::string& payload) {
  const TReadingParse parse = ParseReadingPayload(payload);
  FUZZ_CHECK(parse.Reading.has_value() == parse.Error.empty());
  if (!parse.Reading) return;
  const TReading& r = *parse.Reading;
  FUZZ_CHECK(payload.size() <= kMaxPayload);
  FUZZ_CHECK(ValidStation(r.Station));
  FUZZ_CHECK(r.Seq >= 0);
  const std::string again = ReadingPayload(r);
  const TReadingParse back = ParseReadingPayload(again);
  FUZZ_CHECK(back.Reading.has_value());
  FUZZ_CHECK(back.Reading->Station == r.Station);
  FUZZ_CHECK(back.Reading->Seq == r.Seq);
  FUZZ_CHECK(std::memcmp(&back.Reading->Rec, &r.Rec, sizeof r.Rec) == 0);
}

void CheckResend(const std::string& payload) {
  const std::optional<TResendRequest> r = ParseResendRequest(payload);
  if (!r) return;
  FUZZ_CHECK(r->From >= 0 && r->From <= r->To);
  const std::optional<TResendRequest> back = ParseResendRequest(ResendPayload(*r));
  FUZZ_CHECK(back && back->From == r->From && back->To == r->To);
  const std::optional<TResendRequest> part = ResendAnswerable(*r, INT64_MAX, 100000);
  FUZZ_CHECK(part && part->From == r->From && part->To <= r->To && part->To - part->From < 100000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  CheckReading(payload);
  CheckResend(payload);
  return 0;
}
