// One reading as it travels over MQTT: its topics and its JSON payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ion_rec.h"

struct TReading {
  std::string Station;
  int64_t Seq = 0;
  TIonRec Rec;
  // The station's run of seqs this reading belongs to; empty from a station
  // that names none.
  std::string Series = {};
};

// A series id: 16 lowercase hex digits, made when an outbox starts a run of
// seqs (seq 0 first), so that two counters under one station name, or one
// that lost its seq file, never pass one reading off as another.
constexpr size_t kSeriesLength = 16;
std::string NewSeries();
bool ValidSeries(std::string_view series);

// The payload of velm/<station>/reading and .../state:
// {"station":"lab-1","series":"3f9a0c1d2b4e5f60","seq":1042,
//  "time":"2026-12-15T21:03:04.250+01:00","ion_plus":14.64,"ion_minus":12.56,
//  "ratio":116.56}, "series" left out when empty.
// The concentrations with the record's exact hundredths; the ratio as the
// text table gives it, Ion+ as a percentage of Ion-. The time with the
// offset given (seconds east of UTC, as TReadingOffsets tells it), or else
// the one the local zone has at that wall-clock time.
std::string ReadingPayload(const TReading& r, std::optional<long> offset = std::nullopt);

// The largest payload a reader looks at.
constexpr size_t kMaxPayload = 1024;

struct TReadingParse {
  std::optional<TReading> Reading;
  std::string Error;  // why not, when Reading is empty
};
// The reading of a payload. Time becomes the station's own local time, the
// offset only checked; the ratio is not read, since the record gives it.
TReadingParse ParseReadingPayload(std::string_view payload);

// A request on velm/<station>/resend for the readings From to To, both
// included, of a series: {"series":"3f9a0c1d2b4e5f60","from":120,"to":131}
// ("series" left out when empty). The same object on velm/<station>/gone is
// the station's answer that it no longer holds those readings.
struct TResendRequest {
  int64_t From = 0;
  int64_t To = 0;
  std::string Series = {};
};
std::string ResendPayload(const TResendRequest& r);
// Nothing for anything but such an object with From <= To, both >= 0, and a
// valid series when one is named.
std::optional<TResendRequest> ParseResendRequest(std::string_view payload);
// The part of a request a station answers: From up to end - 1 (end one past
// its newest seq sent), at most max seqs; nothing when no part is left.
std::optional<TResendRequest> ResendAnswerable(TResendRequest r, int64_t end, int64_t max);

// Home Assistant's discovery: one retained config per sensor ("Ion plus",
// "Ion minus" and "Ion ratio") of the device "Velmora 7k <station>", on
// <prefix>/sensor/velm_<station>/<key>/config, each with the entity id it
// asks for, sensor.velm_<station>_<key> as a slug.
struct TDiscoveryConfig {
  std::string Topic;
  std::string Payload;
};
constexpr char kDefaultDiscoveryPrefix[] = "homeassistant";
std::vector<TDiscoveryConfig> DiscoveryConfigs(std::string_view station, std::string_view prefix);
// Just their topics.
std::vector<std::string> DiscoveryTopics(std::string_view station, std::string_view prefix);
// Letters and digits in lower case, every run of anything else one '_', none
// at either end: an entity id as Home Assistant spells it.
std::string EntitySlug(std::string_view text);
// Topic levels of letters, digits, '_' and '-', joined by '/': no wildcard,
// no empty level, at most kMaxStationLength long.
bool ValidDiscoveryPrefix(std::string_view prefix);

constexpr size_t kMaxStationLength = 64;
// A station name that can make no other topic: letters, digits, '_' and
// '-' kept, every other byte '_', at most kMaxStationLength long. A name
// that had to be changed so ends in '-' and four hex digits of a hash of
// what it was: "Labor-Müller" gives "Labor-M__ller-" and those digits. A
// name so made stays as it is.
std::string StationName(std::string_view raw);
bool ValidStation(std::string_view name);

// velm/<station>/<leaf>
std::string StationTopic(std::string_view station, std::string_view leaf);
