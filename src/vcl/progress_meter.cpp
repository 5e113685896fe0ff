#include "vcl/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vcl {
namespace {

// No estimate before this: the first seconds of a copy say little of the rest.
constexpr std::chrono::seconds kFirstEstimate{3};
// How slowly the steadied rate follows a new one.
constexpr double kSteadySeconds = 5.0;
constexpr std::chrono::milliseconds kMinSample{250};

double Seconds(ProgressMeter::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  // Rounded down: the line never claims more than is done.
  char text[32];
  if (value < 10) {
    std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10) / 10, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.0f %s", std::floor(value), kUnits[unit]);
  }
  return text;
}

std::string TimeLeftText(std::chrono::seconds left) {
  const long long s = std::max<long long>(left.count(), 1);
  std::string text = "剩余约 ";
  if (s >= 3600) text.append(std::to_string(s / 3600)).append(" 小时 ");
  if (s >= 60) text.append(std::to_string(s % 3600 / 60)).append(" 分 ");
  return text.append(std::to_string(s % 60)).append(" 秒");
}

ProgressMeter::ProgressMeter(std::vector<ProgressStage> stages) : stages_(std::move(stages)) {
  for (const ProgressStage& s : stages_) shareTotal_ += std::max(s.share, 0);
  if (shareTotal_ == 0) {
    stages_ = {{"", 1, "已完成"}};
    shareTotal_ = 1;
  }
}

const ProgressStage* ProgressMeter::Reported() const {
  if (static_cast<std::size_t>(stage_) >= stages_.size()) return nullptr;
  return &stages_[static_cast<std::size_t>(stage_)];
}

bool ProgressMeter::Moves() const { return Reported() && Reported()->share > 0; }

void ProgressMeter::Report(std::uint64_t done, std::uint64_t total, int stage, Clock::time_point now) {
  stage_ = std::max(stage, 0);
  total_ = total;
  done_ = std::min(done, total);
  if (!Moves()) {
    // A wait: it tells nothing of the pace, and the next sample starts after it.
    last_ = now;
    return;
  }
  fraction_ = Fraction();
  if (!started_) {
    started_ = true;
    start_ = last_ = now;
    lastFraction_ = fraction_;
    return;
  }
  if (now - last_ < kMinSample) return;
  if (now - start_ < kFirstEstimate) {
    // Until the first estimate, the plain average since the start.
    rate_ = fraction_ / Seconds(now - start_);
  } else {
    const double dt = Seconds(now - last_);
    const double recent = (fraction_ - lastFraction_) / dt;
    rate_ += (recent - rate_) * dt / (kSteadySeconds + dt);
    rateKnown_ = true;
  }
  last_ = now;
  lastFraction_ = fraction_;
}

double ProgressMeter::Fraction() const {
  int before = 0;
  for (int i = 0; i < stage_; ++i) before += std::max(stages_[static_cast<std::size_t>(i)].share, 0);
  const double within = total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 0.0;
  return (before + Reported()->share * within) / shareTotal_;
}

int ProgressMeter::Position(int steps) const { return static_cast<int>(std::floor(fraction_ * steps)); }

std::string ProgressMeter::Line(Clock::time_point now) const {
  const ProgressStage* reported = Reported();
  if (!reported || reported->counted.empty()) return {};
  std::string line = reported->counted + " " + SizeText(done_) + " / " + SizeText(total_);
  if (Moves() && rateKnown_ && rate_ > 0) {
    // As estimated at the last sample, less the time since: it moves on
    // between reports as the job does.
    const double left = (1.0 - lastFraction_) / rate_ - Seconds(now - last_);
    line += "，" + TimeLeftText(std::chrono::seconds(std::llround(left)));
  }
  return line;
}

MeterView ProgressMeter::View(int steps, Clock::time_point now) const { return {stage_, Position(steps), Line(now)}; }

}  // namespace vcl
