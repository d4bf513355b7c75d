/*
 * Answers the page's questions about a station's logs. ColumnsOf divides a period into equal
 * columns and fills them from the summaries or, for narrow columns, from the records themselves;
 * SeriesJson and SparkJson write the result as JSON. RangeOf reads only the ends of each log.
 * TDownload keeps its place between calls, so a long period leaves as a series of pieces instead
 * of one large string.
 */
#include "web/queries.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "common/ole_date.h"
#include "net/json.h"
#include "platform/files.h"
#include "store/store.h"
#include "web/month_logs.h"
#include "web/stations.h"

namespace {

constexpr int kSparkColumns = 96;
constexpr int64_t kDayMs = 86400000;
constexpr size_t kPiece = 1 << 20;

// The count decides, not v: an empty cell becomes null, a gap in the curve, and whatever the
// caller worked out for it is ignored.
void AppendValue(std::string& out, const TBucket& b, double v) {
  if (b.Count == 0) {
    out += "null";
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  out += text;
}

template <class F>
void AppendArray(std::string& out, const char* name, const std::vector<TBucket>& cells, F value) {
  out += ",\"";
  out += name;
  out += "\":[";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    AppendValue(out, cells[i], value(cells[i]));
  }
  out += ']';
}

void AppendTimes(std::string& out, const std::vector<int64_t>& t) {
  out += "\"t\":[";
  for (size_t i = 0; i < t.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(t[i]);
  }
  out += ']';
}

struct TColumnMap {
  int64_t From;
  double Width;
  size_t N;
  // The column of a time; N when outside.
  size_t Of(int64_t ms) const {
    // Needed before the cast, as converting a negative quotient to size_t is undefined.
    if (ms < From) return N;
    const auto c = static_cast<size_t>(static_cast<double>(ms - From) / Width);
    return c < N ? c : N;
  }
};

// Starts at the first record of the period by binary search and stops at the first one at or after
// to. Records before From can still turn up where the clock was set back; Of gives N for them and
// they are skipped.
void AddRecords(const TMonthLog& log, const TColumnMap& map, int64_t to, TColumns& c) {
  const TRecReader reader(log.Dat);
  reader.Scan(reader.LowerBound(c.From), [&](int64_t, const TIonRec& rec) {
    const int64_t ms = LocalMs(rec.Time);
    if (ms >= to) return false;
    const size_t col = map.Of(ms);
    if (col < map.N) c.Cells[col].Add(rec);
    return true;
  });
}

void AddBuckets(const TMonthLog& log, TLevel level, const TColumnMap& map, int64_t to,
                TColumns& c) {
  for (const TBucket& b : SummaryBuckets(log.Dat, level, c.From, to)) {
    // A bucket that began before the period counts in its first column.
    const size_t col = b.Start < c.From ? 0 : map.Of(b.Start);
    if (col < map.N) c.Cells[col].Merge(b);
  }
}

}  // namespace

// Needs to after from and at least one column, or Width would not be positive. Cells and T have
// one entry per column, also where no log exists.
TColumns ColumnsOf(const std::string& dir, int64_t from, int64_t to, int columns) {
  TColumns c;
  c.From = from;
  c.To = to;
  const TColumnMap map{from, static_cast<double>(to - from) / columns,
                       static_cast<size_t>(columns)};
  c.Cells.resize(map.N);
  for (size_t i = 0; i < map.N; ++i)
    c.T.push_back(from + static_cast<int64_t>(std::ceil(static_cast<double>(i) * map.Width)));
  for (const TMonthLog& log : MonthLogsIn(dir, from, to)) {
    // Takes the coarsest level that is no wider than a column. A bucket is merged into one column
    // only, so wider buckets would leave empty columns between them. A week in 1000 columns, for
    // example, gives 604800 ms per column to compare with the level widths.
    if (map.Width >= static_cast<double>(LevelWidthMs(TLevel::Hour))) {
      AddBuckets(log, TLevel::Hour, map, to, c);
    } else if (map.Width >= static_cast<double>(LevelWidthMs(TLevel::Minute))) {
      AddBuckets(log, TLevel::Minute, map, to, c);
    } else {
      AddRecords(log, map, to, c);
    }
  }
  return c;
}

std::string SeriesJson(const std::string& station, const std::string& offset, const TColumns& c) {
  std::string out = "{\"station\":";
  AppendJsonString(out, station);
  out += ",\"offset\":\"" + offset + "\",\"from\":" + std::to_string(c.From) +
         ",\"to\":" + std::to_string(c.To) + ",\"columns\":" + std::to_string(c.Cells.size()) + ",";
  AppendTimes(out, c.T);
  // Ion values are kept in hundredths, so 12345 is written as 123.45; the ratios need no scaling.
  AppendArray(out, "plus_min", c.Cells, [](const TBucket& b) { return b.PlusMin / 100.0; });
  AppendArray(out, "plus_max", c.Cells, [](const TBucket& b) { return b.PlusMax / 100.0; });
  AppendArray(out, "minus_min", c.Cells, [](const TBucket& b) { return b.MinusMin / 100.0; });
  AppendArray(out, "minus_max", c.Cells, [](const TBucket& b) { return b.MinusMax / 100.0; });
  AppendArray(out, "ratio_min", c.Cells, [](const TBucket& b) { return b.RatioMin; });
  AppendArray(out, "ratio_max", c.Cells, [](const TBucket& b) { return b.RatioMax; });
  out += ",\"count\":[";
  for (size_t i = 0; i < c.Cells.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(c.Cells[i].Count);
  }
  return out + "]}";
}

std::string SparkJson(const std::string& dir, int64_t nowLocal) {
  const int64_t width = kDayMs / kSparkColumns;
  // Ends at the next full quarter of an hour: at 10:07 the curve runs from 10:15 yesterday to
  // 10:15 today. The column edges thus stay put between calls instead of moving with the clock.
  const int64_t to = (nowLocal / width + 1) * width;
  const TColumns c = ColumnsOf(dir, to - kDayMs, to, kSparkColumns);
  std::string out = "{";
  AppendTimes(out, c.T);
  AppendArray(out, "plus", c.Cells,
              [](const TBucket& b) { return static_cast<double>(b.PlusSum) / b.Count / 100.0; });
  AppendArray(out, "minus", c.Cells,
              [](const TBucket& b) { return static_cast<double>(b.MinusSum) / b.Count / 100.0; });
  return out + "}";
}

// Reads two records per log, whatever its length. Logs come oldest first, so First is set once and
// Last is overwritten each time; an empty or unreadable log is passed over.
std::optional<TRangeOf> RangeOf(const std::string& dir) {
  TRangeOf r;
  bool any = false;
  for (const TMonthLog& log : MonthLogs(dir)) {
    const TRecReader reader(log.Dat);
    TIonRec first;
    TIonRec last;
    if (!reader.Read(0, first) || !reader.Read(reader.Count() - 1, last)) continue;
    if (!any) r.First = LocalMs(first.Time);
    r.Last = LocalMs(last.Time);
    r.Count += reader.Count();
    any = true;
  }
  if (!any) return std::nullopt;
  return r;
}

std::string IsoTime(int64_t localMs, const std::string& offset) {
  const TDateTimeParts p = DecodeOleDate(OleOfLocalMs(localMs));
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.MSec, offset.c_str());
  return text;
}

namespace {

// Walks the logs of the period one block at a time.
class TDownload {
 public:
  TDownload(const std::string& dir, std::string station, int offsetMinutes, int64_t from,
            int64_t to, TDownloadFormat format)
      : logs_(MonthLogsIn(dir, from, to)),
        station_(std::move(station)),
        offset_(OffsetText(offsetMinutes)),
        from_(from),
        to_(to),
        format_(format) {}

  // Fills piece to at least kPiece unless the logs run out, so an empty piece means the end. The
  // last block may take it beyond that size. The CSV header comes with the first call, even when
  // no record follows.
  bool Next(std::string& piece) {
    piece.clear();
    if (format_ == TDownloadFormat::Csv && !headerGiven_) {
      piece = "station,time,seq,ion_plus,ion_minus,ratio\r\n";
      headerGiven_ = true;
    }
    while (piece.size() < kPiece && log_ < logs_.size()) {
      if (!reader_) {
        reader_ = std::make_unique<TRecReader>(logs_[log_].Dat);
        at_ = reader_->LowerBound(from_);
      }
      if (!Block(piece)) {
        reader_.reset();
        ++log_;
      }
    }
    return !piece.empty();
  }

 private:
  // False once the log holds no more of the period.
  bool Block(std::string& piece) {
    constexpr int64_t kRecords = 8192;
    const int64_t end = std::min(reader_->Count(), at_ + kRecords);
    bool more = end < reader_->Count();
    if (format_ == TDownloadFormat::Csv) ReadSeqs(end);
    reader_->Scan(at_, [&](int64_t index, const TIonRec& rec) {
      if (index >= end) return false;
      const int64_t ms = LocalMs(rec.Time);
      if (ms >= to_) {
        more = false;
        return false;
      }
      // LowerBound takes the log as sorted; after a clock set back, earlier records can follow it
      // and must be left out.
      if (ms >= from_) Put(index, rec, piece);
      return true;
    });
    at_ = end;
    return more;
  }

  // The seqs of the records from at_ to end; -1 for those the .seq lacks.
  void ReadSeqs(int64_t end) {
    // Filled with -1 first, so a missing or shorter .seq leaves that value in the places it does
    // not reach.
    seqs_.assign(static_cast<size_t>(end - at_), -1);
    const TFile f = OpenRegular(ChangeExt(logs_[log_].Dat, "seq"), TFileAccess::Read);
    if (f.IsOpen()) f.ReadAt(at_ * 8, seqs_.data(), seqs_.size() * 8);
  }

  void Put(int64_t index, const TIonRec& rec, std::string& piece) {
    if (format_ == TDownloadFormat::Dat) {
      // The record's bytes go out unchanged, so the file has the layout of a month log.
      piece.append(reinterpret_cast<const char*>(&rec), sizeof rec);
      return;
    }
    // seqs_ starts at at_, which is why Block moves at_ only after the scan.
    const size_t i = static_cast<size_t>(index - at_);
    const int64_t seq = i < seqs_.size() ? seqs_[i] : -1;
    char line[160];
    std::snprintf(line, sizeof line, ",%s,%lld,%.2f,%.2f,%.2f\r\n",
                  IsoTime(LocalMs(rec.Time), offset_).c_str(), static_cast<long long>(seq),
                  rec.Plus / 100.0, rec.Minus / 100.0, RatioOf(rec));
    // The station is added apart from the line, so its length does not count against the fixed
    // buffer.
    piece += station_;
    piece += line;
  }

  std::vector<TMonthLog> logs_;
  std::string station_;
  std::string offset_;
  int64_t from_;
  int64_t to_;
  TDownloadFormat format_;
  bool headerGiven_ = false;
  size_t log_ = 0;
  std::unique_ptr<TRecReader> reader_;
  int64_t at_ = 0;
  std::vector<int64_t> seqs_;
};

}  // namespace

std::function<bool(std::string&)> DownloadPieces(const std::string& dir, const std::string& station,
                                                 int offsetMinutes, int64_t from, int64_t to,
                                                 TDownloadFormat format) {
  // std::function must be copyable and TDownload, with its unique_ptr, is not. Copies of the
  // function share this one object and its position, so each piece is given out once.
  auto d = std::make_shared<TDownload>(dir, station, offsetMinutes, from, to, format);
  return [d](std::string& piece) { return d->Next(piece); };
}
