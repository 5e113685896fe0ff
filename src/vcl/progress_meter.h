#pragma once

// What the progress dialog shows of a job: its bar and the line under the
// text. No toolkit needed; both dialogs read it.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vcl {

// A size as the system's dialogs write it: "512 字节", "9.5 KB", "350 MB", "1.2 GB".
std::string SizeText(std::uint64_t bytes);

// "剩余约 5 秒", "剩余约 2 分钟", "剩余约 1 小时 20 分钟".
std::string TimeLeftText(std::chrono::seconds left);

// The job's reports, stage by stage, turned into the bar and the second line.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // Each stage's share of the bar, for example {80, 20}: writing, then
  // reading back. A stage reported that has no share (a wait) shows its
  // text; the bar and the amounts stay where they were.
  explicit ProgressMeter(std::vector<int> stageShares);

  // One report: `done` of `total` bytes of the stage, at `now`.
  void Report(std::uint64_t done, std::uint64_t total, int stage, Clock::time_point now);

  int Stage() const { return shown_; }
  // The bar's position out of `steps`.
  int Position(int steps) const;
  // "已完成 1.2 GB / 3.0 GB，剩余约 2 分钟"; the time left only once it can be
  // told steadily, not in the first seconds.
  std::string Line() const;

 private:
  double Fraction() const;  // of the whole job, 0..1

  std::vector<int> shares_;
  int shareTotal_ = 0;
  int stage_ = 0;  // of the bar
  int shown_ = 0;  // whose text shows
  std::uint64_t done_ = 0, total_ = 0;
  bool started_ = false;
  Clock::time_point start_{}, last_{};
  double lastFraction_ = 0;
  double rate_ = 0;  // of the job per second, steadied
  bool rateKnown_ = false;
};

}  // namespace vcl
