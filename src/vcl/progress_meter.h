#pragma once

// What the progress dialog shows of a job: its bar and the line under the
// text. No toolkit needed; both dialogs read it.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "os/progress_stage.h"

namespace vcl {

// A size as the system's dialogs write it: "512 字节", "9.5 KB", "350 MB", "1.2 GB".
std::string SizeText(std::uint64_t bytes);

// "剩余约 5 秒", "剩余约 2 分 10 秒", "剩余约 1 小时 20 分 5 秒": to the second, so
// that it moves while the job does.
std::string TimeLeftText(std::chrono::seconds left);

// The stages a job was started with, named by the caller: the meter reads
// their shares and words ("已写入"). A stage without a share moves no bar
// and tells no time left: the bar stays where it was, and the line shows
// the amount under the stage's word, or nothing when it has none (a wait,
// whose own text says it all).
using os::ProgressStage;

// What the dialog shows at one moment, all of it from the same report.
struct MeterView {
  int stage = 0;
  int position = 0;  // of the bar's steps
  std::string line;
};

// The job's reports, stage by stage, turned into the bar and the second line.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // A stage reported that is not among these counts nothing.
  explicit ProgressMeter(std::vector<ProgressStage> stages);

  // One report: `done` of `total` bytes of the stage, at `now`.
  void Report(std::uint64_t done, std::uint64_t total, int stage, Clock::time_point now);

  int Stage() const { return stage_; }
  // The bar's position out of `steps`.
  int Position(int steps) const;
  // "已写入 1.2 GB / 3.0 GB，剩余约 2 分 5 秒": the stage's amount, and the
  // time for the rest of the whole job as it stands at `now`, counted down
  // between reports; the time left only once it can be told steadily, not
  // in the first seconds, and only in a stage with a share of the bar.
  std::string Line(Clock::time_point now) const;
  MeterView View(int steps, Clock::time_point now) const;

 private:
  const ProgressStage* Reported() const;  // the stage reported, if among them
  bool Moves() const;                     // the stage reported has a share of the bar
  double Fraction() const;                // of the whole job, 0..1

  std::vector<ProgressStage> stages_;
  int shareTotal_ = 0;
  int stage_ = 0;
  std::uint64_t done_ = 0, total_ = 0;
  double fraction_ = 0;  // where the bar is
  bool started_ = false;
  Clock::time_point start_{}, last_{};
  double lastFraction_ = 0;
  double rate_ = 0;  // of the job per second, steadied
  bool rateKnown_ = false;
};

}  // namespace vcl
