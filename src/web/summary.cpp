#include "web/summary.h"

#include <algorithm>
#include <mutex>

#include "platform/files.h"
#include "store/store.h"
#include "web/month_logs.h"

namespace {

constexpr size_t kBucketSize = sizeof(TBucket);

std::string SummaryPath(const std::string& dat, TLevel level) {
  return ChangeExt(dat, level == TLevel::Minute ? "min" : "hour");
}

int64_t BucketOf(const TIonRec& rec, int64_t width) {
  const int64_t ms = LocalMs(rec.Time);
  return ms - ((ms % width) + width) % width;
}

// The closed buckets in the file, a torn last one (a kill while writing)
// left out; none when the last does not fit the log (zeros of a power cut,
// the log replaced or cut back), so that the file is made anew.
int64_t UsableBuckets(const TFile& f, int64_t logCount) {
  const int64_t n = f.IsOpen() ? f.Size() / static_cast<int64_t>(kBucketSize) : 0;
  TBucket last;
  if (n == 0 || f.ReadAt((n - 1) * kBucketSize, &last, kBucketSize) != kBucketSize) return 0;
  return last.Count > 0 && last.End > 0 && last.End <= logCount ? n : 0;
}

struct TUpdate {
  // The file holds the closed buckets; otherwise Open holds them all.
  bool Kept = false;
  std::vector<TBucket> Open;
};

// Reads the log from the file's last closed bucket on; appends the buckets
// that a later reading closed, and gives back the one still open.
TUpdate Update(const std::string& dat, TLevel level) {
  const TRecReader log(dat);
  const std::string path = SummaryPath(dat, level);
  TFile f = OpenForAppend(path);
  int64_t closed = UsableBuckets(f, log.Count());
  if (f.IsOpen() && closed * static_cast<int64_t>(kBucketSize) != f.Size()) {
    if (!f.Truncate(closed * static_cast<int64_t>(kBucketSize))) f = TFile();
  }
  int64_t from = 0;
  if (closed > 0) {
    TBucket last;
    f.ReadAt((closed - 1) * kBucketSize, &last, kBucketSize);
    from = last.End;
  }
  const int64_t width = LevelWidthMs(level);
  std::vector<TBucket> fresh;
  log.Scan(from, [&](int64_t index, const TIonRec& rec) {
    const int64_t start = BucketOf(rec, width);
    if (fresh.empty() || fresh.back().Start != start) {
      fresh.emplace_back();
      fresh.back().Start = start;
    }
    fresh.back().Add(rec);
    fresh.back().End = index + 1;
    return true;
  });
  if (!f.IsOpen()) return {false, std::move(fresh)};
  if (fresh.size() > 1) {
    if (!f.WriteAll(fresh.data(), (fresh.size() - 1) * kBucketSize)) {
      f.Truncate(closed * static_cast<int64_t>(kBucketSize));
      return {false, std::move(fresh)};
    }
    fresh.erase(fresh.begin(), fresh.end() - 1);
  }
  return {true, std::move(fresh)};
}

bool Overlaps(const TBucket& b, int64_t width, int64_t from, int64_t to) {
  return b.Start + width > from && b.Start < to;
}

// The closed buckets of the file that overlap [from, to).
void ReadClosed(const TFile& f, int64_t width, int64_t from, int64_t to,
                std::vector<TBucket>& out) {
  const int64_t n = f.Size() / static_cast<int64_t>(kBucketSize);
  TBucket b;
  int64_t lo = 0;
  int64_t hi = n;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (f.ReadAt(mid * kBucketSize, &b, kBucketSize) != kBucketSize) return;
    if (b.Start + width <= from) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::vector<TBucket> block(1024);
  for (int64_t at = lo; at < n;) {
    const int64_t got =
        f.ReadAt(at * kBucketSize, block.data(), std::min<int64_t>(1024, n - at) * kBucketSize) /
        static_cast<int64_t>(kBucketSize);
    if (got <= 0) return;
    for (int64_t i = 0; i < got; ++i) {
      const TBucket& c = block[static_cast<size_t>(i)];
      if (c.Start >= to) return;
      if (Overlaps(c, width, from, to)) out.push_back(c);
    }
    at += got;
  }
}

}  // namespace

void TBucket::Add(const TIonRec& rec) {
  const double ratio = RatioOf(rec);
  if (Count == 0) {
    PlusMin = PlusMax = rec.Plus;
    MinusMin = MinusMax = rec.Minus;
    RatioMin = RatioMax = ratio;
  } else {
    PlusMin = std::min(PlusMin, rec.Plus);
    PlusMax = std::max(PlusMax, rec.Plus);
    MinusMin = std::min(MinusMin, rec.Minus);
    MinusMax = std::max(MinusMax, rec.Minus);
    RatioMin = std::min(RatioMin, ratio);
    RatioMax = std::max(RatioMax, ratio);
  }
  ++Count;
  PlusSum += rec.Plus;
  MinusSum += rec.Minus;
}

void TBucket::Merge(const TBucket& b) {
  if (b.Count == 0) return;
  if (Count == 0) {
    const int64_t start = Start;
    *this = b;
    Start = start;
    return;
  }
  PlusMin = std::min(PlusMin, b.PlusMin);
  PlusMax = std::max(PlusMax, b.PlusMax);
  MinusMin = std::min(MinusMin, b.MinusMin);
  MinusMax = std::max(MinusMax, b.MinusMax);
  RatioMin = std::min(RatioMin, b.RatioMin);
  RatioMax = std::max(RatioMax, b.RatioMax);
  Count += b.Count;
  PlusSum += b.PlusSum;
  MinusSum += b.MinusSum;
}

double RatioOf(const TIonRec& rec) {
  const TTextValues v = TextValues(rec);
  return v.P * 100.0 / v.M;
}

int64_t LevelWidthMs(TLevel level) {
  return level == TLevel::Minute ? 60000 : 3600000;
}

std::vector<TBucket> SummaryBuckets(const std::string& dat, TLevel level, int64_t from,
                                    int64_t to) {
  const int64_t width = LevelWidthMs(level);
  // One writer of the summaries at a time, whichever request asks.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  TUpdate update = Update(dat, level);
  std::vector<TBucket> out;
  // Not kept (a folder the page may not write): made from the whole log.
  if (update.Kept) {
    const TFile f = OpenRegular(SummaryPath(dat, level), TFileAccess::Read);
    if (f.IsOpen()) ReadClosed(f, width, from, to, out);
  }
  for (const TBucket& b : update.Open)
    if (Overlaps(b, width, from, to)) out.push_back(b);
  return out;
}
