#include "net/payload.h"

#include <gtest/gtest.h>

#include <utility>

#include "common/ole_date.h"
#include "net/json.h"

namespace {

TIonRec Rec(TDateTimeParts when, int32_t plus, int32_t minus) {
  return {EncodeOleDate(when), plus, minus};
}

// Everything but the zone-dependent time.
std::string WithoutTime(const std::string& payload) {
  const size_t at = payload.find("\"time\":\"");
  return payload.substr(0, at) + payload.substr(payload.find('"', at + 8) + 2);
}

TEST(ReadingPayload, ExactHundredthsAndTheRatioOfTheTextTable) {
  struct Case {
    int32_t plus, minus;
    const char* rest;
  };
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
    EXPECT_EQ(WithoutTime(p), std::string("{\"station\":\"lab-1\",\"seq\":1042,") + c.rest);
    EXPECT_TRUE(ParseJsonObject(p).Object) << p;
  }
}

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
    return r.Reading ? r.Reading->Rec.Time : -1.0;
  };
  const double expected = EncodeOleDate({2026, 3, 1, 0, 0, 0, 120});
  EXPECT_EQ(time("2026-03-01T00:00:00.12Z"), expected);
  EXPECT_EQ(time("2026-03-01T00:00:00.120-11:30"), expected);
  EXPECT_EQ(time("2026-03-01t00:00:00.120999999+14:00"), expected);
  EXPECT_EQ(time("2026-03-01T00:00:00+01:00"), EncodeOleDate({2026, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(time("2024-02-29T23:59:59Z"), EncodeOleDate({2024, 2, 29, 23, 59, 59, 0}));
}

TEST(ParseReadingPayload, RefusesWhatNoRecordCanHold) {
  const std::string ok =
      R"("seq":1,"time":"2026-12-15T21:03:04.250+01:00","ion_plus":1,"ion_minus":2)";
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
    EXPECT_FALSE(r.Error.empty()) << p;
  }
}

TEST(StationName, KeepsOnlyWhatMakesNoOtherTopic) {
  EXPECT_EQ(StationName("lab-1_A"), "lab-1_A");
  EXPECT_EQ(StationName("lab/1 #+"), "lab_1___");
  EXPECT_EQ(StationName("Labor-M\xC3\xBCller"), "Labor-M__ller");
  EXPECT_EQ(StationName(std::string(100, 'x')).size(), kMaxStationLength);
  EXPECT_TRUE(ValidStation("lab-1"));
  for (const char* bad : {"", "a/b", "..", "a b", "a+", "#"})
    EXPECT_FALSE(ValidStation(bad)) << bad;
  EXPECT_EQ(StationTopic("lab-1", "reading"), "velm/lab-1/reading");
}

TEST(ParseResendRequest, TakesOnlyAnOrderedRange) {
  const std::optional<TResendRequest> r = ParseResendRequest(ResendPayload({120, 131}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->From, 120);
  EXPECT_EQ(r->To, 131);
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
  constexpr int64_t kTop = INT64_MAX;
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
  EXPECT_EQ(ParseReadingPayload(ReadingPayload({"lab-1", 7, rec})).Reading->Series, "");

  const std::optional<TResendRequest> q = ParseResendRequest(ResendPayload({3, 9, id}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Series, id);
  EXPECT_EQ(ResendPayload({3, 9, id}), "{\"series\":\"" + id + "\",\"from\":3,\"to\":9}");

  for (const char* bad :
       {"", "3F9A0C1D2B4E5F60", "3f9a0c1d2b4e5f6", "3f9a0c1d2b4e5f601", "3f9a0c1d2b4e5f6g"}) {
    EXPECT_FALSE(ValidSeries(bad)) << bad;
    // Appended, not added: mingw's GCC 12 takes "x" + string for an overlap.
    const std::string quoted = std::string("\"").append(bad).append("\"");
    EXPECT_FALSE(ParseResendRequest(R"({"series":)" + quoted + R"(,"from":1,"to":2})")) << bad;
    EXPECT_FALSE(
        ParseReadingPayload(R"({"station":"s","series":)" + quoted +
                            R"(,"seq":1,"time":"2026-12-15T21:03:04Z","ion_plus":1,"ion_minus":2})")
            .Reading)
        << bad;
  }
  EXPECT_FALSE(ParseResendRequest(R"({"series":7,"from":1,"to":2})"));
}

TEST(DiscoveryConfigs, ThreeSensorsOfOneDeviceReadingTheState) {
  const std::vector<TDiscoveryConfig> configs = DiscoveryConfigs("lab-1");
  ASSERT_EQ(configs.size(), 3u);
  const char* const keys[] = {"ion_plus", "ion_minus", "ratio"};
  for (size_t i = 0; i < configs.size(); ++i) {
    EXPECT_EQ(configs[i].Topic,
              std::string("homeassistant/sensor/velm_lab-1/") + keys[i] + "/config");
    const TJsonParse p = ParseJsonObject(
        // The device is the one nested object; the reader takes flat ones.
        configs[i].Payload.substr(0, configs[i].Payload.find(",\"device\"")) + "}");
    ASSERT_TRUE(p.Object) << p.Error;
    EXPECT_EQ(p.Object->String("state_topic"), "velm/lab-1/state");
    EXPECT_EQ(p.Object->String("availability_topic"), "velm/lab-1/status");
    EXPECT_EQ(p.Object->String("value_template"), std::string("{{ value_json.") + keys[i] + " }}");
    EXPECT_EQ(p.Object->String("unique_id"), std::string("velm_lab-1_") + keys[i]);
    EXPECT_TRUE(p.Object->String("unit_of_measurement"));
    EXPECT_TRUE(p.Object->Integer("expire_after"));
    EXPECT_NE(configs[i].Payload.find(
                  R"("device":{"identifiers":["velm_lab-1"],"name":"Velmora 7k lab-1")"),
              std::string::npos);
  }
}

}  // namespace
