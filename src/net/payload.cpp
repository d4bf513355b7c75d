/*
 * Builds the JSON texts and topics that go over MQTT for readings, resend requests and Home
 * Assistant sensors, and parses readings and requests back. Ion values are whole hundredths in a
 * record and decimals with two places in JSON, converted through integers both ways so that
 * nothing is rounded. Station names and series are held to small character sets because several
 * builders paste them into topics and JSON unescaped. The parsers stop at the first thing they
 * cannot accept and return no partial result. No function here keeps state between calls.
 */
#include "net/payload.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/ole_date.h"
#include "common/text.h"
#include "net/json.h"

namespace {

// Plain ASCII whatever the locale. It leaves out "/", "+" and "#", which have a meaning in MQTT
// topics, and the quote and backslash, which would break the JSON that DiscoveryConfigs puts
// together.
bool StationChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

void AppendHundredths(std::string& out, int32_t v) {
  // Widened before negating, since -INT32_MIN does not fit 32 bits. The sign is written apart
  // because -5 / 100 is 0 and would lose it: -5 becomes "-0.05" and 1234 becomes "12.34".
  const int64_t a = v < 0 ? -int64_t{v} : v;
  char text[24];
  std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "",
                static_cast<long long>(a / 100), static_cast<long long>(a % 100));
  out += text;
}

// Ion+ as a percentage of Ion-, as the text table writes it; in 64 bits,
// since values no counter sends must not stop the publishing.
void AppendRatio(std::string& out, const TIonRec& rec) {
  const auto [p, m] = TextValues(rec);
  AppendFloatToStrFixed2(out, static_cast<double>(int64_t{p} * 100) / m, TFormatSettings{});
}

// A number literal of at most two decimals, in hundredths within 32 bits.
std::optional<int32_t> Hundredths(const TJsonValue* v) {
  if (v == nullptr || v->Kind != TJsonValue::jkNumber) return std::nullopt;
  // Works on the literal's text, not on a double: 0.29 * 100 in floating point falls just below 29
  // and would be cut to 28.
  const std::string& t = v->Text;
  const size_t dot = t.find('.');
  const std::string whole = t.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : t.substr(dot + 1);
  if (frac.size() > 2 || t.find_first_of("eE") != std::string::npos) return std::nullopt;
  // Pads to two places, so "12.3" becomes the digits "1230" and "7" becomes "700". For "-0.05" the
  // digits are "-005", which parse as -5 with the sign kept.
  frac.resize(2, '0');
  int64_t n = 0;
  const std::string digits = whole + frac;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Checked in 64 bits, before the cast could change the value.
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(n);
}

// Reads count digits at s[at]; false when any is not a digit.
bool Field(std::string_view s, size_t at, size_t count, int& v) {
  // The length is checked before any character is read. After false, v may hold the digits read so
  // far and must not be used.
  if (s.size() < at + count) return false;
  v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

bool DayExists(int y, int m, int d) {
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table, which gives February 29 days. The leap rule
  // then decides that day: 2000-02-29 exists, 1900-02-29 and 2023-02-29 do not.
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  return m != 2 || d < 29 || leap;
}

// The offset: Z, or +hh:mm / -hh:mm.
bool Offset(std::string_view s) {
  // Only the form is checked; the value is not handed back. An empty text fails, so a time without
  // an offset is refused, and so is "+0100" without its colon.
  if (s == "Z" || s == "z") return true;
  int h = 0;
  int m = 0;
  return s.size() == 6 && (s[0] == '+' || s[0] == '-') && Field(s, 1, 2, h) && s[3] == ':' &&
         Field(s, 4, 2, m) && h < 24 && m < 60;
}

// 2026-12-15T21:03:04.250+01:00: the local time before the offset.
std::optional<double> LocalTime(std::string_view s) {
  // The fields sit at fixed places, so the length test has to come first. 21:03:04+01:00 and
  // 21:03:04Z give the same result, because the record keeps the station's local time.
  TDateTimeParts p;
  if (s.size() < 19 || !Field(s, 0, 4, p.Year) || s[4] != '-' || !Field(s, 5, 2, p.Month) ||
      s[7] != '-' || !Field(s, 8, 2, p.Day) || (s[10] != 'T' && s[10] != 't') ||
      !Field(s, 11, 2, p.Hour) || s[13] != ':' || !Field(s, 14, 2, p.Minute) || s[16] != ':' ||
      !Field(s, 17, 2, p.Second))
    return std::nullopt;
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    const size_t digits = at - start;
    // A point needs one to nine digits after it.
    if (digits == 0 || digits > 9) return std::nullopt;
    // Milliseconds come from the first three digits, the rest being cut, not rounded. ".5" is
    // padded to "500", and ".1239" gives 123.
    Field(std::string(s.substr(start, std::min<size_t>(digits, 3))) + "00", 0, 3, p.MSec);
  }
  // Offset gets all that is left, so trailing text is refused too. A leap second written as :60 is
  // not accepted.
  if (p.Year < 100 || !DayExists(p.Year, p.Month, p.Day) || p.Hour > 23 || p.Minute > 59 ||
      p.Second > 59 || !Offset(s.substr(at)))
    return std::nullopt;
  return EncodeOleDate(p);
}

TReadingParse Refuse(std::string why) {
  return {std::nullopt, std::move(why)};
}

constexpr char kProgramVersion[] = VELM_VERSION;
constexpr char kSupportUrl[] = VELM_SUPPORT_URL;

}  // namespace

// Each random number gives up to eight hex digits, lowest four bits first. The length test in the
// inner loop stops it within a number when fewer digits are needed. The digits are lower case, as
// ValidSeries demands.
std::string NewSeries() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string id;
  while (id.size() < kSeriesLength) {
    for (unsigned bits = random(), n = 0; n < 8 && id.size() < kSeriesLength; ++n, bits >>= 4)
      id += kDigits[bits & 15];
  }
  return id;
}

bool ValidSeries(std::string_view series) {
  return series.size() == kSeriesLength &&
         series.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The values are written as JSON numbers, not strings, as Hundredths requires when they are read
// back. Plus 1234 and Minus -5 give "ion_plus":12.34 and "ion_minus":-0.05.
std::string ReadingPayload(const TReading& r, std::optional<long> offset) {
  std::string out = "{\"station\":";
  AppendJsonString(out, r.Station);
  // Pasted in unescaped, so a series must be one ValidSeries accepts. Without one the member is
  // left out, which the parser allows.
  if (!r.Series.empty()) out += ",\"series\":\"" + r.Series + "\"";
  out += ",\"seq\":" + std::to_string(r.Seq) + ",\"time\":";
  AppendJsonString(out, offset ? Rfc3339Text(r.Rec.Time, *offset) : Rfc3339Text(r.Rec.Time));
  out += ",\"ion_plus\":";
  AppendHundredths(out, r.Rec.Plus);
  out += ",\"ion_minus\":";
  AppendHundredths(out, r.Rec.Minus);
  out += ",\"ratio\":";
  AppendRatio(out, r.Rec);
  out += '}';
  return out;
}

TReadingParse ParseReadingPayload(std::string_view payload) {
  // Checked before parsing, so an oversized payload costs no JSON work.
  if (payload.size() > kMaxPayload) return Refuse("payload too long");
  const TJsonParse json = ParseJsonObject(payload);
  if (!json.Object) return Refuse("not JSON: " + json.Error);
  const TJsonObject& o = *json.Object;
  TReading r;
  const std::optional<std::string> station = o.String("station");
  if (!station || !ValidStation(*station)) return Refuse("no valid \"station\"");
  r.Station = *station;
  // A missing series leaves the field empty, but one that is present with a wrong type or form
  // refuses the reading.
  if (o.Find("series") != nullptr) {
    const std::optional<std::string> series = o.String("series");
    if (!series || !ValidSeries(*series)) return Refuse("no valid \"series\"");
    r.Series = *series;
  }
  const std::optional<int64_t> seq = o.Integer("seq");
  // Seqs below 0, the history from before a series began, are refused.
  if (!seq || *seq < 0) return Refuse("no valid \"seq\"");
  r.Seq = *seq;
  const std::optional<std::string> time = o.String("time");
  const std::optional<double> local = time ? LocalTime(*time) : std::nullopt;
  if (!local) return Refuse("no valid \"time\"");
  r.Rec.Time = *local;
  const std::optional<int32_t> plus = Hundredths(o.Find("ion_plus"));
  const std::optional<int32_t> minus = Hundredths(o.Find("ion_minus"));
  // The ratio is not read: it follows from these two values.
  if (!plus || !minus) return Refuse("no valid \"ion_plus\" and \"ion_minus\"");
  r.Rec.Plus = *plus;
  r.Rec.Minus = *minus;
  return {std::move(r), {}};
}

// A name that had to be changed gets a short hash of what it was, so that
// names differing only in what was replaced or cut off stay apart.
std::string StationName(std::string_view raw) {
  // Works byte by byte, so a letter of two bytes in UTF-8 becomes "__".
  std::string name(raw);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !StationChar(c); }, '_');
  // An empty name also comes back unchanged, and ValidStation refuses it.
  if (name == raw && name.size() <= kMaxStationLength) return name;
  uint32_t hash = 2166136261u;  // FNV-1a
  // Hashes the raw name: "a b" and "a.b" both turn into "a_b", and only the hash tells them apart.
  for (const char c : raw) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char tail[8];
  // Folds the upper half into the lower, leaving 16 bits. The tail is five characters, a dash and
  // four digits, and fits the buffer with its end mark.
  std::snprintf(tail, sizeof tail, "-%04x", (hash ^ hash >> 16) & 0xFFFFu);
  // Cut to leave room for the tail, so the result stays within kMaxStationLength and passes
  // ValidStation.
  name.resize(std::min(name.size(), kMaxStationLength - std::strlen(tail)));
  return name + tail;
}

bool ValidStation(std::string_view name) {
  return !name.empty() && name.size() <= kMaxStationLength &&
         std::all_of(name.begin(), name.end(), StationChar);
}

// Station "lab1" and leaf "state" give "velm/lab1/state". Nothing is escaped, so station should
// have passed ValidStation.
std::string StationTopic(std::string_view station, std::string_view leaf) {
  std::string topic = "velm/";
  topic.append(station).append("/").append(leaf);
  return topic;
}

// Both ends are part of the range: {"from":5,"to":9} asks for five readings.
std::string ResendPayload(const TResendRequest& r) {
  const std::string series = r.Series.empty() ? "" : "\"series\":\"" + r.Series + "\",";
  return "{" + series + "\"from\":" + std::to_string(r.From) + ",\"to\":" + std::to_string(r.To) +
         "}";
}

std::optional<TResendRequest> ParseResendRequest(std::string_view payload) {
  if (payload.size() > kMaxPayload) return std::nullopt;
  const TJsonParse json = ParseJsonObject(payload, 4);
  if (!json.Object) return std::nullopt;
  const std::optional<int64_t> from = json.Object->Integer("from");
  const std::optional<int64_t> to = json.Object->Integer("to");
  // Equal ends ask for a single reading. Negative or reversed ranges are refused, so From is at
  // least 0 and To at least From in what is returned.
  if (!from || !to || *from < 0 || *to < *from) return std::nullopt;
  std::string series;
  if (json.Object->Find("series") != nullptr) {
    const std::optional<std::string> s = json.Object->String("series");
    if (!s || !ValidSeries(*s)) return std::nullopt;
    series = *s;
  }
  return TResendRequest{*from, *to, std::move(series)};
}

// Cuts a request to what exists and to max readings, where end is one past the last seq. From 100
// to 5000 with end 3000 and max 500 takes the least of 5000, 2999 and 599, so 100 to 599 remains.
std::optional<TResendRequest> ResendAnswerable(TResendRequest r, int64_t end, int64_t max) {
  // Not From + max - 1: a From near the largest seq would overflow.
  r.To = std::min({r.To, end - 1, r.From + std::min(max - 1, INT64_MAX - r.From)});
  // Nothing is left when the request starts at or after end: From 3000 with end 3000 gives To
  // 2999. A max of 0 ends here as well.
  if (r.From > r.To) return std::nullopt;
  return r;
}

// Each run of other characters becomes one underscore, and none stays at either end: "Lab-1
// (East)" gives "lab_1_east". A text without ASCII letters or digits gives an empty slug.
std::string EntitySlug(std::string_view text) {
  std::string slug;
  for (const char c : text) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const bool kept = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
    if (kept) {
      slug += lower;
    } else if (!slug.empty() && slug.back() != '_') {
      slug += '_';
    }
  }
  while (!slug.empty() && slug.back() == '_') slug.pop_back();
  return slug;
}

bool ValidDiscoveryPrefix(std::string_view prefix) {
  // Several levels are fine, as in "home/ha", but an empty level is not: "/home", "home/" and
  // "a//b" are refused.
  if (prefix.empty() || prefix.size() > kMaxStationLength || prefix.front() == '/' ||
      prefix.back() == '/' || prefix.find("//") != std::string_view::npos)
    return false;
  return std::all_of(prefix.begin(), prefix.end(),
                     [](char c) { return c == '/' || StationChar(c); });
}

// Prefix "homeassistant", station "lab1" and key "ratio" give
// "homeassistant/sensor/velm_lab1/ratio/config".
std::string DiscoveryTopic(std::string_view prefix, std::string_view station,
                           std::string_view key) {
  std::string topic(prefix);
  topic.append("/sensor/velm_").append(station).append("/").append(key).append("/config");
  return topic;
}

// Station is pasted into the JSON unescaped and must satisfy ValidStation. Key must equal the
// member name ReadingPayload writes, because the value template looks it up there; renaming one
// means renaming the other.
std::vector<TDiscoveryConfig> DiscoveryConfigs(std::string_view station, std::string_view prefix) {
  struct TSensor {
    const char* Key;
    const char* Name;
    const char* Unit;
  };
  // Names whose slugs differ, as Home Assistant makes entity ids of them.
  static constexpr TSensor kSensors[] = {{"ion_plus", "Ion plus", "th/cm3"},
                                         {"ion_minus", "Ion minus", "th/cm3"},
                                         {"ratio", "Ion ratio", "%"}};
  const std::string id = "velm_" + std::string(station);
  // The device and the program that sent the config, the same in each.
  std::string tail = ",\"device\":{\"identifiers\":[\"" + id + "\"],\"name\":\"Velmora 7k " +
                     std::string(station) +
                     "\",\"model\":\"Velmora 7k\",\"manufacturer\":\"Velmora\",\"sw_version\":";
  AppendJsonString(tail, kProgramVersion);
  tail += "},\"origin\":{\"name\":\"velm\",\"sw_version\":";
  AppendJsonString(tail, kProgramVersion);
  if (kSupportUrl[0] != '\0') {
    tail += ",\"support_url\":";
    AppendJsonString(tail, kSupportUrl);
  }
  // Closes the origin object and the whole config, so tail has to be the last thing appended.
  tail += "}}";
  std::vector<TDiscoveryConfig> configs;
  for (const TSensor& s : kSensors) {
    std::string p = "{\"name\":";
    AppendJsonString(p, s.Name);
    // The unique id keeps the station as it is, while the entity id goes through the slug: for
    // "Lab-1" they are "velm_Lab-1_ratio" and "sensor.velm_lab_1_ratio". Stations differing only
    // in case or punctuation thus share a default entity id but not a unique id.
    p += ",\"unique_id\":\"" + id + "_" + s.Key + "\",\"default_entity_id\":\"sensor." +
         EntitySlug(id + "_" + s.Key) + "\",\"state_topic\":\"" + StationTopic(station, "state") +
         "\",\"value_template\":\"{{ value_json." + s.Key + " }}\",\"unit_of_measurement\":\"" +
         s.Unit +
         "\",\"suggested_display_precision\":2,\"state_class\":\"measurement\",\"expire_after\":60,"
         "\"availability_topic\":\"" +
         StationTopic(station, "status") +
         // A station that runs but measures nothing ("idle") is unavailable too.
         "\",\"availability_template\":\"{{ 'online' if value == 'online' else 'offline' }}\","
         "\"payload_available\":\"online\",\"payload_not_available\":\"offline\"" +
         tail;
    configs.push_back({DiscoveryTopic(prefix, station, s.Key), std::move(p)});
  }
  return configs;
}

std::vector<std::string> DiscoveryTopics(std::string_view station, std::string_view prefix) {
  std::vector<std::string> topics;
  // Taken from the configs themselves, so both lists have the same topics in the same order when a
  // sensor is added or removed.
  for (const TDiscoveryConfig& c : DiscoveryConfigs(station, prefix)) topics.push_back(c.Topic);
  return topics;
}
