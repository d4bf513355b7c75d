/*
 * Checks the JSON texts a station and its collector exchange: what is written for a reading, a
 * resend request or a discovery config, and what is refused on the way back in. The round trips
 * write a text with one function and read it with its partner, so the two formats cannot drift
 * apart, while tables of bad texts probe the parsers' limits. The rest covers the names that go
 * into topics and entity ids, and the clamping of a resend range. The functions are called
 * directly, without a broker, and the tests share no state and need no order.
 */
#include "net/payload.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "common/ole_date.h"
#include "net/json.h"

namespace {

TIonRec Rec(TDateTimeParts when, int32_t plus, int32_t minus) {
  return {EncodeOleDate(when), plus, minus};
}

// Everything but the zone-dependent time.
std::string WithoutTime(const std::string& payload) {
  // The searched text is 8 characters long, so at + 8 is where the value begins. The + 2 skips the
  // closing quote and the comma after it, so the time must be present and followed by another
  // member.
  const size_t at = payload.find("\"time\":\"");
  return payload.substr(0, at) + payload.substr(payload.find('"', at + 8) + 2);
}

TEST(ReadingPayload, ExactHundredthsAndTheRatioOfTheTextTable) {
  struct Case {
    int32_t plus, minus;
    const char* rest;
  };
  // The ratio is 100 times plus over minus: 1464 / 1256 gives 116.56. With a minus of 0 or
  // INT32_MIN the figures are those of a divisor of 1, so 5000 gives 500000.00, and a negative
  // plus over 0 gives 0.00. At 5,000,000 the text has changed to exponent form, with at most six
  // significant digits.
  const Case cases[] = {
      {1464, 1256, "\"ion_plus\":14.64,\"ion_minus\":12.56,\"ratio\":116.56}"},
      {12345, 6789, "\"ion_plus\":123.45,\"ion_minus\":67.89,\"ratio\":181.84}"},
      {-5, 0, "\"ion_plus\":-0.05,\"ion_minus\":0.00,\"ratio\":0.00}"},
      {5000, 0, "\"ion_plus\":50.00,\"ion_minus\":0.00,\"ratio\":500000.00}"},
      {50000, 0, "\"ion_plus\":500.00,\"ion_minus\":0.00,\"ratio\":5E6}"},
      {16777215, 1, "\"ion_plus\":167772.15,\"ion_minus\":0.01,\"ratio\":1.67772E9}"},
      {INT32_MAX, INT32_MIN,
       "\"ion_plus\":21474836.47,\"ion_minus\":-21474836.48,\"ratio\":2.14748E11}"},
  };
  for (const Case& c : cases) {
    const std::string p =
        ReadingPayload({"lab-1", 1042, Rec({2026, 12, 15, 21, 3, 4, 250}, c.plus, c.minus)});
    // No series was given, so the payload must have no series member between station and seq.
    EXPECT_EQ(WithoutTime(p), std::string("{\"station\":\"lab-1\",\"seq\":1042,") + c.rest);
    EXPECT_TRUE(ParseJsonObject(p).Object) << p;
  }
}

// The time is compared as an exact double: the milliseconds in the text must lead back to the very
// value EncodeOleDate made, or a collector's record would differ from the station's.
TEST(ParseReadingPayload, GivesBackTheRecordAsLogged) {
  const TIonRec rec = Rec({2026, 12, 15, 21, 3, 4, 250}, 1464, -3);
  const TReadingParse r = ParseReadingPayload(ReadingPayload({"lab-1", 7, rec}));
  ASSERT_TRUE(r.Reading) << r.Error;
  EXPECT_EQ(r.Reading->Station, "lab-1");
  EXPECT_EQ(r.Reading->Seq, 7);
  EXPECT_EQ(r.Reading->Rec.Time, rec.Time);
  EXPECT_EQ(r.Reading->Rec.Plus, 1464);
  EXPECT_EQ(r.Reading->Rec.Minus, -3);
}

TEST(ParseReadingPayload, TakesTheStationsLocalTimeWhateverItsOffset) {
  const std::string tail = R"(,"ion_plus":1,"ion_minus":2.5})";
  const auto time = [&](const std::string& t) {
    const TReadingParse r =
        ParseReadingPayload(R"({"station":"s","seq":1,"time":")" + t + "\"" + tail);
    // A refused text gives -1.0, a day in 1899, which cannot equal one of the expected times.
    return r.Reading ? r.Reading->Rec.Time : -1.0;
  };
  // The offset is read but not applied: midnight stays midnight at Z, -11:30 and +14:00 alike. A
  // fraction is cut to milliseconds, not rounded, so .12 and .120999999 both give 120.
  const double expected = EncodeOleDate({2026, 3, 1, 0, 0, 0, 120});
  EXPECT_EQ(time("2026-03-01T00:00:00.12Z"), expected);
  EXPECT_EQ(time("2026-03-01T00:00:00.120-11:30"), expected);
  EXPECT_EQ(time("2026-03-01t00:00:00.120999999+14:00"), expected);
  EXPECT_EQ(time("2026-03-01T00:00:00+01:00"), EncodeOleDate({2026, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(time("2024-02-29T23:59:59Z"), EncodeOleDate({2024, 2, 29, 23, 59, 59, 0}));
}

TEST(ParseReadingPayload, RefusesWhatNoRecordCanHold) {
  // The members after the station, without braces, so that an entry below can put a station of its
  // own in front or leave it out.
  const std::string ok =
      R"("seq":1,"time":"2026-12-15T21:03:04.250+01:00","ion_plus":1,"ion_minus":2)";
  // Some entries sit right at a limit: a station of 65 characters is one too long, 21474836.48 is
  // 2147483648 hundredths and so one past INT32_MAX, 1.234 is no whole number of hundredths, and
  // OLE dates begin with the year 100. The last entry is a good reading but for its padding, which
  // takes it over kMaxPayload.
  const std::string bad[] = {
      "not json",
      "{" + ok + "}",
      R"({"station":"../x",)" + ok + "}",
      R"({"station":"a/b",)" + ok + "}",
      R"({"station":"",)" + ok + "}",
      R"({"station":")" + std::string(65, 'a') + "\"," + ok + "}",
      R"({"station":"s","seq":-1,"time":"2026-12-15T21:03:04Z","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1.5,"time":"2026-12-15T21:03:04Z","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":"1","time":"2026-12-15T21:03:04Z","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-02-30T21:03:04Z","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2025-02-29T21:03:04Z","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-12-15T24:00:00Z","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-12-15T21:03:04","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-12-15T21:03:04.Z","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-12-15","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"0099-12-15T21:03:04Z","ion_plus":1,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-12-15T21:03:04Z","ion_plus":1.234,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-12-15T21:03:04Z","ion_plus":1e3,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-12-15T21:03:04Z","ion_plus":21474836.48,"ion_minus":2})",
      R"({"station":"s","seq":1,"time":"2026-12-15T21:03:04Z","ion_plus":1})",
      "{\"station\":\"s\"," + ok + ",\"pad\":\"" + std::string(kMaxPayload, 'x') + "\"}",
  };
  for (const std::string& p : bad) {
    const TReadingParse r = ParseReadingPayload(p);
    EXPECT_FALSE(r.Reading) << p;
    // A refusal must also say why, since callers show Error to explain a missing Reading.
    EXPECT_FALSE(r.Error.empty()) << p;
  }
}

TEST(StationName, KeepsOnlyWhatMakesNoOtherTopic) {
  EXPECT_EQ(StationName("lab-1_A"), "lab-1_A");
  // 64 characters is the longest name kept as it is; longer ones are cut and given a hash.
  EXPECT_EQ(StationName(std::string(64, 'x')), std::string(64, 'x'));
  EXPECT_TRUE(ValidStation("lab-1"));
  for (const char* bad : {"", "a/b", "..", "a b", "a+", "#"})
    EXPECT_FALSE(ValidStation(bad)) << bad;
  EXPECT_EQ(StationTopic("lab-1", "reading"), "velm/lab-1/reading");
}

// Names that would collapse into one once their other characters are
// replaced or their end cut off: each keeps a hash of what it was.
TEST(StationName, ChangedNamesStayApartAndSafe) {
  struct Case {
    std::string raw;
    const char* kept;  // before the hash
  };
  // Replacement goes by bytes, not letters: an umlaut is two bytes in UTF-8 and becomes two
  // underscores, which leaves three of these names with the same kept part. The long names are cut
  // far enough for the dash and four hex digits to fit within 64 characters.
  const Case cases[] = {
      {"lab/1 #+", "lab_1___"},
      {"Labor-M\xC3\xBCller", "Labor-M__ller"},
      {"Labor-M\xC3\xB6ller", "Labor-M__ller"},
      {"Labor-M\xC3\x9Cller", "Labor-M__ller"},
      {"lab 1", "lab_1"},
      {"lab_1 ", "lab_1_"},
      {std::string(100, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {std::string(99, 'x') + "y", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    const std::string name = StationName(c.raw);
    EXPECT_TRUE(ValidStation(name)) << name;
    const std::string kept = std::string(c.kept) + "-";
    ASSERT_EQ(name.size(), kept.size() + 4) << name;
    EXPECT_EQ(name.substr(0, kept.size()), kept);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", kept.size()), std::string::npos) << name;
    // A changed name is itself valid and must pass through unchanged, or a station would get
    // another name each time its name is cleaned again.
    EXPECT_EQ(StationName(name), name);
    EXPECT_EQ(StationName(c.raw), name);
    names.insert(name);
  }
  // The set drops duplicates, so its size shows that the eight names differ. Four hex digits allow
  // 65,536 hashes: this proves these names apart, not all possible ones.
  EXPECT_EQ(names.size(), std::size(cases));
}

TEST(ParseResendRequest, TakesOnlyAnOrderedRange) {
  const std::optional<TResendRequest> r = ParseResendRequest(ResendPayload({120, 131}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->From, 120);
  EXPECT_EQ(r->To, 131);
  // Numbers must be written as integers: 1.0 is refused although it is whole, and so is a To that
  // does not fit in 64 bits.
  for (const char* bad :
       {"", "{}", "x", R"({"from":5,"to":4})", R"({"from":-1,"to":4})", R"({"from":"1","to":4})",
        R"({"from":1.0,"to":4})", R"({"from":1})", R"({"from":1,"to":99999999999999999999})"})
    EXPECT_FALSE(ParseResendRequest(bad)) << bad;
}

// What a station answers: up to its newest seq sent, a bounded number.
TEST(ResendAnswerable, ClampsToWhatWasSentAndABoundWithoutOverflow) {
  struct Case {
    int64_t from, to, end, max;
    std::optional<std::pair<int64_t, int64_t>> answered;
  };
  // The largest seq there is: with it, a sum such as from + max or a length such as to - from + 1
  // would overflow if computed before clamping.
  constexpr int64_t kTop = INT64_MAX;
  // Both ends of a range are included, but end is the first seq not yet sent. So 5 to 200 with end
  // 100 stops at 99, and 5 to 90 with a bound of 10 gives the ten seqs 5 to 14. A range that
  // starts at end or later has no answer.
  const Case cases[] = {
      {5, 9, 100, 10, std::pair<int64_t, int64_t>{5, 9}},
      {5, 90, 100, 10, std::pair<int64_t, int64_t>{5, 14}},
      {5, 200, 100, 1000, std::pair<int64_t, int64_t>{5, 99}},
      {100, 200, 100, 1000, std::nullopt},
      {0, 0, 0, 1000, std::nullopt},
      {kTop - 1, kTop, kTop, 100000, std::pair<int64_t, int64_t>{kTop - 1, kTop - 1}},
      {kTop, kTop, kTop, 100000, std::nullopt},
      {0, kTop, kTop, 100000, std::pair<int64_t, int64_t>{0, 99999}},
  };
  for (const Case& c : cases) {
    const std::optional<TResendRequest> r =
        ResendAnswerable({c.from, c.to, "3f9a0c1d2b4e5f60"}, c.end, c.max);
    ASSERT_EQ(r.has_value(), c.answered.has_value()) << c.from << " " << c.to;
    if (!r) continue;
    EXPECT_EQ(std::make_pair(r->From, r->To), *c.answered) << c.from << " " << c.to;
    // The series must come through the clamping, since a seq means nothing without the series it
    // belongs to.
    EXPECT_EQ(r->Series, "3f9a0c1d2b4e5f60");
  }
}

TEST(Series, NamedInReadingsAndRequestsAndCheckedOnTheWayIn) {
  const std::string id = NewSeries();
  EXPECT_TRUE(ValidSeries(id)) << id;
  EXPECT_NE(NewSeries(), id);
  const TIonRec rec = Rec({2026, 12, 15, 21, 3, 4, 250}, 1, 2);
  const std::string p = ReadingPayload({"lab-1", 7, rec, id});
  EXPECT_EQ(p.rfind("{\"station\":\"lab-1\",\"series\":\"" + id + "\",\"seq\":7,", 0), 0u) << p;
  const TReadingParse r = ParseReadingPayload(p);
  ASSERT_TRUE(r.Reading) << r.Error;
  EXPECT_EQ(r.Reading->Series, id);
  // A reading without a series is accepted and gives an empty one, whereas a series member that is
  // present but empty is refused below.
  EXPECT_EQ(ParseReadingPayload(ReadingPayload({"lab-1", 7, rec})).Reading->Series, "");

  const std::optional<TResendRequest> q = ParseResendRequest(ResendPayload({3, 9, id}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Series, id);
  EXPECT_EQ(ResendPayload({3, 9, id}), "{\"series\":\"" + id + "\",\"from\":3,\"to\":9}");

  for (const char* bad :
       {"", "3F9A0C1D2B4E5F60", "3f9a0c1d2b4e5f6", "3f9a0c1d2b4e5f601", "3f9a0c1d2b4e5f6g"}) {
    // A series is exactly 16 lower-case hex digits. The bad ones are empty, in capitals, one digit
    // short, one digit long, and with a g at the end.
    EXPECT_FALSE(ValidSeries(bad)) << bad;
    const std::string quoted = std::string(1, '"').append(bad).append(1, '"');
    EXPECT_FALSE(ParseResendRequest(R"({"series":)" + quoted + R"(,"from":1,"to":2})")) << bad;
    EXPECT_FALSE(
        ParseReadingPayload(R"({"station":"s","series":)" + quoted +
                            R"(,"seq":1,"time":"2026-12-15T21:03:04Z","ion_plus":1,"ion_minus":2})")
            .Reading)
        << bad;
  }
  EXPECT_FALSE(ParseResendRequest(R"({"series":7,"from":1,"to":2})"));
}

// A config's members: its own, "device." and "origin." ones; the device's
// identifiers left out, the reader taking no arrays.
std::map<std::string, std::string> Members(const std::string& payload) {
  // The payload is cut by its text, so its layout matters: the config's own members, then device
  // with identifiers as its first member, then origin as the last. If one of the marks is missing
  // the map is empty, and the checks on its values fail.
  const size_t device = payload.find(",\"device\":{");
  const size_t origin = payload.find("},\"origin\":{");
  const size_t ids = payload.find("\"identifiers\":[");
  if (device == std::string::npos || origin == std::string::npos || ids == std::string::npos)
    return {};
  const size_t afterIds = payload.find("],", ids) + 2;
  std::string deviceText(1, '{');
  // Takes up after the identifiers' closing bracket and comma, and ends with the brace that closes
  // device; the opening brace was put there first.
  deviceText.append(payload, afterIds, origin + 1 - afterIds);
  const std::string parts[][2] = {
      {"", payload.substr(0, device) + "}"},
      {"device.", deviceText},
      {"origin.", payload.substr(origin + 11, payload.size() - origin - 12)}};
  // The origin part starts at its own opening brace, 11 characters past the match, and drops the
  // payload's last brace, which closes the whole config.
  std::map<std::string, std::string> members;
  for (const auto& [name, text] : parts) {
    const TJsonParse p = ParseJsonObject(text);
    // A parse error is handed back as a member named "error", so the caller can show it together
    // with the part that failed.
    if (!p.Object) return {{"error", name + p.Error + ": " + text}};
    for (const TJsonMember& m : p.Object->Members) members[name + m.Name] = m.Value.Text;
  }
  return members;
}

TEST(DiscoveryConfigs, ThreeSensorsOfOneDeviceWithEntityIdsApart) {
  struct Sensor {
    const char* key;
    const char* name;
    const char* entity;
  };
  const Sensor sensors[] = {{"ion_plus", "Ion plus", "sensor.velm_lab_1_ion_plus"},
                            {"ion_minus", "Ion minus", "sensor.velm_lab_1_ion_minus"},
                            {"ratio", "Ion ratio", "sensor.velm_lab_1_ratio"}};
  // The second prefix has two topic levels, so the slash must reach the topic unchanged.
  for (const char* prefix : {"homeassistant", "site-2/ha"}) {
    const std::vector<TDiscoveryConfig> configs = DiscoveryConfigs("lab-1", prefix);
    ASSERT_EQ(configs.size(), std::size(sensors));
    EXPECT_EQ(DiscoveryTopics("lab-1", prefix).size(), configs.size());
    std::set<std::string> nameSlugs;
    for (size_t i = 0; i < configs.size(); ++i) {
      const Sensor& s = sensors[i];
      EXPECT_EQ(configs[i].Topic, std::string(prefix) + "/sensor/velm_lab-1/" + s.key + "/config");
      // The two functions must agree in topics and order: a topic missing from DiscoveryTopics
      // would be one that cannot be found again to clear its retained config.
      EXPECT_EQ(DiscoveryTopics("lab-1", prefix)[i], configs[i].Topic);
      std::map<std::string, std::string> m = Members(configs[i].Payload);
      EXPECT_EQ(m.count("error"), 0u) << m["error"];
      EXPECT_EQ(m["name"], s.name);
      EXPECT_EQ(m["default_entity_id"], s.entity);
      EXPECT_EQ(m.count("object_id"), 0u);
      // The unique id keeps the hyphen of lab-1, while the entity id above has it turned into an
      // underscore.
      EXPECT_EQ(m["unique_id"], std::string("velm_lab-1_") + s.key);
      EXPECT_EQ(m["state_topic"], "velm/lab-1/state");
      EXPECT_EQ(m["availability_topic"], "velm/lab-1/status");
      // A status of "idle" therefore counts as offline too, not just the station's last "offline".
      EXPECT_EQ(m["availability_template"], "{{ 'online' if value == 'online' else 'offline' }}");
      EXPECT_EQ(m["value_template"], std::string("{{ value_json.") + s.key + " }}");
      EXPECT_EQ(m["suggested_display_precision"], "2");
      EXPECT_FALSE(m["unit_of_measurement"].empty());
      // Reading a missing member from the map gives an empty string, so these checks also prove
      // that the member is there.
      EXPECT_FALSE(m["expire_after"].empty());
      EXPECT_EQ(m["device.name"], "Velmora 7k lab-1");
      EXPECT_EQ(m["device.manufacturer"], "Velmora");
      EXPECT_FALSE(m["device.sw_version"].empty());
      EXPECT_EQ(m["origin.name"], "velm");
      EXPECT_EQ(m["origin.sw_version"], m["device.sw_version"]);
      // Searched for in the raw payload, because Members leaves the identifiers out.
      EXPECT_NE(configs[i].Payload.find("\"identifiers\":[\"velm_lab-1\"]"), std::string::npos);
      // Two sensor names with one slug could not be told apart by an id made from the name. "Ion+"
      // and "Ion-" would both give "ion", which is why the signs are spelled out.
      nameSlugs.insert(EntitySlug(s.name));
    }
    EXPECT_EQ(nameSlugs.size(), std::size(sensors));
  }
}

TEST(EntitySlug, LowerCaseLettersDigitsAndSingleUnderscores) {
  // Runs of other characters become one underscore and those at either end vanish, so "__a--B__"
  // gives "a_b". Different texts may therefore share a slug.
  const std::pair<const char*, const char*> cases[] = {
      {"velm_lab-1_ion_plus", "velm_lab_1_ion_plus"},
      {"Ion+", "ion"},
      {"Ion-", "ion"},
      {"Ion plus", "ion_plus"},
      {"velm_Labor-M__ller-3fa2_ratio", "velm_labor_m_ller_3fa2_ratio"},
      {"__a--B__", "a_b"},
      {"", ""},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(EntitySlug(text), slug) << text;
}

TEST(ValidDiscoveryPrefix, TopicLevelsWithoutWildcards) {
  for (const char* good : {"homeassistant", "ha", "site-2/ha", "a_b/c-d/e"})
    EXPECT_TRUE(ValidDiscoveryPrefix(good)) << good;
  // An empty level is refused at the start, in the middle and at the end alike; 65 characters are
  // too many, and letters beyond ASCII are not taken.
  const std::string bad[] = {
      "", "/ha", "ha/", "a//b", "ha/#", "+", "h a", "h\xC3\xA4", std::string(65, 'h')};
  for (const std::string& b : bad) EXPECT_FALSE(ValidDiscoveryPrefix(b)) << b;
}

}  // namespace
