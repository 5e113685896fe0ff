#include "vcl/progress_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using vcl::ProgressMeter;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1 << 20;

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

TEST(ProgressMeter, TimeLeftIsRoundedAsPeopleSayIt) {
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {
      {0, "剩余约 5 秒"},     {3, "剩余约 5 秒"},          {6, "剩余约 10 秒"},
      {54, "剩余约 55 秒"},   {55, "剩余约 1 分钟"},       {89, "剩余约 1 分钟"},
      {90, "剩余约 2 分钟"},  {3599, "剩余约 1 小时"},     {3600, "剩余约 1 小时"},
      {4800, "剩余约 1 小时 20 分钟"},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::TimeLeftText(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
}

TEST(ProgressMeter, BarCoversEachStageInItsShare) {
  ProgressMeter meter({80, 20});
  const auto t = ProgressMeter::Clock::now();
  meter.Report(0, 0, 0, t);
  EXPECT_EQ(meter.Position(1000), 0);
  meter.Report(50, 100, 0, t);
  EXPECT_EQ(meter.Position(1000), 400);
  meter.Report(100, 100, 0, t);
  EXPECT_EQ(meter.Position(1000), 800);
  meter.Report(0, 100, 1, t);
  EXPECT_EQ(meter.Position(1000), 800);
  EXPECT_EQ(meter.Stage(), 1);
  meter.Report(100, 100, 1, t);
  EXPECT_EQ(meter.Position(1000), 1000);
  // More than the whole: never past the end.
  meter.Report(200, 100, 1, t);
  EXPECT_EQ(meter.Position(1000), 1000);
}

// A stage without a share of the bar (the wait for another program): its
// text shows, while the bar and the amounts stay as the stage before left
// them; the next report of a stage with a share moves them again.
TEST(ProgressMeter, AStageWithoutAShareKeepsTheBarAndTheAmounts) {
  ProgressMeter meter({80, 20});
  const auto t = ProgressMeter::Clock::now();
  meter.Report(30, 100, 0, t);
  const std::string line = meter.Line();
  meter.Report(0, 999, 2, t);
  EXPECT_EQ(meter.Stage(), 2);
  EXPECT_EQ(meter.Position(1000), 240);
  EXPECT_EQ(meter.Line(), line);
  meter.Report(40, 100, 0, t);
  EXPECT_EQ(meter.Stage(), 0);
  EXPECT_EQ(meter.Position(1000), 320);
}

// A job of 1000 MiB at 10 MiB/s, reported every 100 ms.
struct SteadyJob {
  ProgressMeter meter{{1}};
  ProgressMeter::Clock::time_point start = ProgressMeter::Clock::now();
  void RunUntil(std::chrono::milliseconds until, double mibPerSecond = 10, std::chrono::milliseconds from = 0ms,
                double doneAtFrom = 0) {
    for (auto t = from; t <= until; t += 100ms) {
      const double done = doneAtFrom + mibPerSecond * std::chrono::duration<double>(t - from).count();
      meter.Report(static_cast<std::uint64_t>(done * kMiB), 1000 * kMiB, 0, start + t);
    }
  }
};

TEST(ProgressMeter, NoEstimateInTheFirstSecondsThenTheTimeLeft) {
  SteadyJob job;
  job.RunUntil(2500ms);
  EXPECT_EQ(job.meter.Line(), "已完成 25 MB / 1000 MB");
  job.RunUntil(10000ms);
  // 900 MiB left at 10 MiB/s.
  EXPECT_EQ(job.meter.Line(), "已完成 100 MB / 1000 MB，剩余约 2 分钟");
}

TEST(ProgressMeter, OneBurstDoesNotMakeTheEstimateJump) {
  SteadyJob job;
  job.RunUntil(60000ms);  // 600 MiB done, 40 s left
  ASSERT_EQ(job.meter.Line(), "已完成 600 MB / 1000 MB，剩余约 40 秒");
  // A second at ten times the speed (the cache took it all): 700 MiB, and
  // 30 s left at the old rate. A plain rate of the last second would say 3 s.
  job.RunUntil(61000ms, 100, 60000ms, 600);
  const std::string line = job.meter.Line();
  EXPECT_EQ(line.rfind("已完成 700 MB / 1000 MB，剩余约 ", 0), 0u) << line;
  EXPECT_NE(line.find(" 秒"), std::string::npos) << line;
  const int seconds = std::stoi(line.substr(line.find("剩余约 ") + std::string("剩余约 ").size()));
  EXPECT_GE(seconds, 15) << line;
}

}  // namespace
