#include "vcl/progress_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vcl::ProgressMeter;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1 << 20;

// A copy's: writing the new file takes most of the bar, reading it back the rest.
const std::vector<os::ProgressStage> kCopyStages{{"写", 80, "已写入"}, {"读", 20, "已校验"}};

TEST(ProgressMeter, SizesAreRoundedDownInTheLargestUnit) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 字节"},
      {1023, "1023 字节"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {10 * 1024, "10 KB"},
      {kMiB - 1, "1023 KB"},
      {1288490188, "1.1 GB"},  // 1.19999 GiB: never rounded up
      {3ull << 30, "3.0 GB"},
      {350 * kMiB, "350 MB"},
      {5ull << 40, "5.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::SizeText(c.bytes), c.text) << c.bytes;
}

TEST(ProgressMeter, TimeLeftIsToTheSecond) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {
      {-3, "剩余约 1 秒"},          {0, "剩余约 1 秒"},
      {1, "剩余约 1 秒"},           {59, "剩余约 59 秒"},
      {60, "剩余约 1 分 0 秒"},     {130, "剩余约 2 分 10 秒"},
      {3599, "剩余约 59 分 59 秒"}, {3600, "剩余约 1 小时 0 分 0 秒"},
      {4805, "剩余约 1 小时 20 分 5 秒"},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::TimeLeftText(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
}

// The time left in a line, in seconds; -1 when it has none.
long long SecondsLeft(const std::string& line) {
  const std::string mark = "剩余约 ";
  const std::size_t at = line.find(mark);
  if (at == std::string::npos) return -1;
  long long total = 0, number = 0;
  std::string rest = line.substr(at + mark.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
    } else if (rest.compare(i, std::string("小时").size(), "小时") == 0) {
      total += number * 3600, number = 0;
    } else if (rest.compare(i, std::string("分").size(), "分") == 0) {
      total += number * 60, number = 0;
    } else if (rest.compare(i, std::string("秒").size(), "秒") == 0) {
      total += number, number = 0;
    }
  }
  return total;
}

// The line names the stage it counts, and the amount is the one the bar
// shows within the stage's share: the write of the whole file fills 80 %,
// the read-back the rest.
TEST(ProgressMeter, LineAndBarCountTheSameStage) {
  ProgressMeter meter(kCopyStages);
  const auto t = ProgressMeter::Clock::now();
  const std::uint64_t total = 1000 * kMiB;
  const struct {
    std::uint64_t done;
    int stage;
    int position;
    const char* line;
  } reports[] = {
      {0, 0, 0, "已写入 0 字节 / 1000 MB"},
      {500 * kMiB, 0, 400, "已写入 500 MB / 1000 MB"},
      {total, 0, 800, "已写入 1000 MB / 1000 MB"},
      {0, 1, 800, "已校验 0 字节 / 1000 MB"},
      {250 * kMiB, 1, 850, "已校验 250 MB / 1000 MB"},
      {total, 1, 1000, "已校验 1000 MB / 1000 MB"},
      // More than the whole: never past the end.
      {2 * total, 1, 1000, "已校验 1000 MB / 1000 MB"},
  };
  for (const auto& r : reports) {
    meter.Report(r.done, total, r.stage, t);
    const vcl::MeterView view = meter.View(1000, t);
    EXPECT_EQ(view.stage, r.stage);
    EXPECT_EQ(view.position, r.position) << r.line;
    EXPECT_EQ(view.line, r.line);
    EXPECT_EQ(meter.Line(t), r.line);
    EXPECT_EQ(meter.Position(1000), r.position);
  }
}

// A stage the meter does not count (a wait for another program): its own
// text says it all, so the line is empty and the bar stays where it was;
// the wait does not count as a slower pace once the copy goes on.
TEST(ProgressMeter, AStageThatCountsNothingKeepsTheBarAndEmptiesTheLine) {
  ProgressMeter meter(kCopyStages);
  const auto start = ProgressMeter::Clock::now();
  const std::uint64_t total = 1000 * kMiB;
  auto t = start;
  for (; t <= start + 30s; t += 100ms) {
    const auto done = static_cast<std::uint64_t>(10.0 * kMiB * std::chrono::duration<double>(t - start).count());
    meter.Report(done, total, 0, t);
  }
  const std::string before = meter.Line(t - 100ms);
  const int position = meter.Position(1000);
  const long long leftBefore = SecondsLeft(before);
  ASSERT_GT(leftBefore, 0) << before;
  for (const auto waitEnd = t + 20s; t < waitEnd; t += 100ms) meter.Report(300 * kMiB, total, 2, t);
  EXPECT_EQ(meter.Stage(), 2);
  EXPECT_EQ(meter.Position(1000), position);
  EXPECT_EQ(meter.Line(t), "");
  // On again at the old pace: the time left as before the wait.
  const auto resumed = t;
  for (; t <= resumed + 1s; t += 100ms) {
    const auto done = 300 * kMiB + static_cast<std::uint64_t>(10.0 * kMiB * std::chrono::duration<double>(t - resumed).count());
    meter.Report(done, total, 0, t);
  }
  const std::string after = meter.Line(t - 100ms);
  EXPECT_EQ(after.rfind("已写入 310 MB / 1000 MB，", 0), 0u) << after;
  EXPECT_NEAR(SecondsLeft(after), leftBefore - 1, 2) << before << " | " << after;
}

// A stage without a share but with a word (the copy once its new file is
// in place): the bar stays, the line keeps the amount, and no time left is
// told any more.
TEST(ProgressMeter, AStageWithAWordButNoShareTellsNoTimeLeft) {
  ProgressMeter meter({{"写", 80, "已写入"}, {"读", 20, "已校验"}, {"完", 0, "已校验", true}});
  const auto start = ProgressMeter::Clock::now();
  const std::uint64_t total = 1000 * kMiB;
  auto t = start;
  for (; t <= start + 20s; t += 100ms) {
    const auto done = static_cast<std::uint64_t>(10.0 * kMiB * std::chrono::duration<double>(t - start).count());
    meter.Report(done, total, 1, t);
  }
  ASSERT_GT(SecondsLeft(meter.Line(t)), 0) << meter.Line(t);
  const int position = meter.Position(1000);
  meter.Report(total, total, 2, t);
  EXPECT_EQ(meter.Line(t), "已校验 1000 MB / 1000 MB");
  EXPECT_EQ(meter.Line(t + 5s), "已校验 1000 MB / 1000 MB");
  EXPECT_EQ(meter.Position(1000), position);
}

// A job of 1000 MiB at 10 MiB/s, reported every 100 ms.
struct SteadyJob {
  ProgressMeter meter{{{"", 1, "已完成"}}};
  ProgressMeter::Clock::time_point start = ProgressMeter::Clock::now();
  ProgressMeter::Clock::time_point last = start;
  void RunUntil(std::chrono::milliseconds until, double mibPerSecond = 10, std::chrono::milliseconds from = 0ms,
                double doneAtFrom = 0) {
    for (auto t = from; t <= until; t += 100ms) {
      const double done = doneAtFrom + mibPerSecond * std::chrono::duration<double>(t - from).count();
      meter.Report(static_cast<std::uint64_t>(done * kMiB), 1000 * kMiB, 0, start + t);
      last = start + t;
    }
  }
  std::string Line() const { return meter.Line(last); }
};

TEST(ProgressMeter, NoEstimateInTheFirstSecondsThenTheTimeLeft) {
  SteadyJob job;
  job.RunUntil(2500ms);
  EXPECT_EQ(job.Line(), "已完成 25 MB / 1000 MB");
  job.RunUntil(10000ms);
  // 900 MiB left at 10 MiB/s.
  EXPECT_EQ(job.Line(), "已完成 100 MB / 1000 MB，剩余约 1 分 30 秒");
}

TEST(ProgressMeter, OneBurstDoesNotMakeTheEstimateJump) {
  SteadyJob job;
  job.RunUntil(60000ms);  // 600 MiB done, 40 s left
  ASSERT_EQ(job.Line(), "已完成 600 MB / 1000 MB，剩余约 40 秒");
  // A second at ten times the speed (the cache took it all): 700 MiB, and
  // 30 s left at the old rate. A plain rate of the last second would say 3 s.
  job.RunUntil(61000ms, 100, 60000ms, 600);
  const std::string line = job.Line();
  EXPECT_EQ(line.rfind("已完成 700 MB / 1000 MB，剩余约 ", 0), 0u) << line;
  EXPECT_GE(SecondsLeft(line), 10) << line;
}

// A whole copy on the meter's clock: writing 1000 MiB at 10 MiB/s in chunks
// reported every 2 s (a slow disk, large chunks), then reading it back at
// 40 MiB/s. The dialog asks for the line every 100 ms: the time left is the
// rest of the whole job, and it moves every second, across the reports and
// across the change of stage, without jumps.
TEST(ProgressMeter, TimeLeftIsTheWholeRestAndMovesEverySecond) {
  ProgressMeter meter(kCopyStages);
  const auto start = ProgressMeter::Clock::now();
  const std::uint64_t total = 1000 * kMiB;
  const double writing = 100, reading = 25;  // seconds
  auto report = [&](double at) {
    if (at < writing) {
      meter.Report(static_cast<std::uint64_t>(total * (std::floor(at / 2) * 2 / writing)), total, 0,
                   start + std::chrono::duration_cast<ProgressMeter::Clock::duration>(std::chrono::duration<double>(at)));
    } else {
      const double read = std::min(1.0, std::floor((at - writing) / 0.5) * 0.5 / reading);
      meter.Report(static_cast<std::uint64_t>(total * read), total, 1,
                   start + std::chrono::duration_cast<ProgressMeter::Clock::duration>(std::chrono::duration<double>(at)));
    }
  };
  std::string shown, longestText;
  double shownSince = 0, longestStill = 0;
  long long previous = -1, biggestJump = 0;
  double worst = 0;
  // Writing reports every 2 s, the read-back every 0.5 s.
  double nextReport = 0;
  for (double at = 0; at < writing + reading - 1; at += 0.1) {
    if (at + 1e-9 >= nextReport) {
      report(nextReport);
      nextReport += nextReport < writing ? 2 : 0.5;
    }
    const std::string line =
        meter.Line(start + std::chrono::duration_cast<ProgressMeter::Clock::duration>(std::chrono::duration<double>(at)));
    const long long left = SecondsLeft(line);
    if (at < 10 || left < 0) continue;  // the first estimate comes after a few seconds
    if (line != shown) {
      shown = line;
      shownSince = at;
    } else if (at - shownSince > longestStill) {
      longestStill = at - shownSince;
      longestText = line;
    }
    if (previous >= 0) biggestJump = std::max(biggestJump, std::abs(left - previous));
    previous = left;
    const double truth = writing + reading - at;
    worst = std::max(worst, std::abs(left - truth) - std::max(3.0, truth * 0.1));
  }
  EXPECT_LE(longestStill, 1.25) << "\"" << longestText << "\" stood for " << longestStill << " s";
  EXPECT_LE(biggestJump, 2) << "the time left jumped";
  EXPECT_LE(worst, 0) << "the time left is off the rest of the job by more than 10 % (3 s at least) by " << worst << " s";
}

}  // namespace
