#include "vcl/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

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
  const long long s = std::max<long long>(left.count(), 0);
  std::string text = "剩余约 ";
  if (s < 55) return text.append(std::to_string(std::max<long long>(5, (s + 4) / 5 * 5))).append(" 秒");
  const long long minutes = std::max<long long>(1, (s + 30) / 60);
  if (minutes < 60) return text.append(std::to_string(minutes)).append(" 分钟");
  text.append(std::to_string(minutes / 60)).append(" 小时");
  if (minutes % 60) text.append(" ").append(std::to_string(minutes % 60)).append(" 分钟");
  return text;
}

ProgressMeter::ProgressMeter(std::vector<int> stageShares) : shares_(std::move(stageShares)) {
  if (shares_.empty()) shares_.push_back(1);
  shareTotal_ = std::accumulate(shares_.begin(), shares_.end(), 0);
}

void ProgressMeter::Report(std::uint64_t done, std::uint64_t total, int stage, Clock::time_point now) {
  shown_ = std::max(stage, 0);
  if (shown_ >= static_cast<int>(shares_.size())) return;
  stage_ = shown_;
  total_ = total;
  done_ = std::min(done, total);
  const double fraction = Fraction();
  if (!started_) {
    started_ = true;
    start_ = last_ = now;
    lastFraction_ = fraction;
    return;
  }
  if (now - last_ < kMinSample) return;
  if (now - start_ < kFirstEstimate) {
    // Until the first estimate, the plain average since the start.
    rate_ = fraction / Seconds(now - start_);
  } else {
    const double dt = Seconds(now - last_);
    const double recent = (fraction - lastFraction_) / dt;
    rate_ += (recent - rate_) * dt / (kSteadySeconds + dt);
    rateKnown_ = true;
  }
  last_ = now;
  lastFraction_ = fraction;
}

double ProgressMeter::Fraction() const {
  const int before = std::accumulate(shares_.begin(), shares_.begin() + stage_, 0);
  const double within = total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 0.0;
  return (before + shares_[static_cast<std::size_t>(stage_)] * within) / shareTotal_;
}

int ProgressMeter::Position(int steps) const { return static_cast<int>(std::floor(Fraction() * steps)); }

std::string ProgressMeter::Line() const {
  std::string line = "已完成 " + SizeText(done_) + " / " + SizeText(total_);
  if (rateKnown_ && rate_ > 0) {
    const double left = (1.0 - Fraction()) / rate_;
    line += "，" + TimeLeftText(std::chrono::seconds(std::llround(left)));
  }
  return line;
}

}  // namespace vcl
