#include "vcl/progress_job.h"

#include <algorithm>
#include <utility>

namespace vcl {

ProgressJob::ProgressJob(std::vector<ProgressStage> stages) : stages_(std::move(stages)), meter_(stages_) {}

bool ProgressJob::Report(std::uint64_t done, std::uint64_t total, int stage) {
  {
    const std::lock_guard lock(mutex_);
    meter_.Report(done, total, stage, ProgressMeter::Clock::now());
    reported_ = true;
    if (stage >= 0 && static_cast<std::size_t>(stage) < stages_.size() && stages_[static_cast<std::size_t>(stage)].final) {
      final_ = true;
    }
  }
  return !cancelled_;
}

bool ProgressJob::CancelByUser() {
  // Under the lock: a final report comes either before the cancel, which
  // is then refused, or after it.
  const std::lock_guard lock(mutex_);
  if (final_) return false;
  cancelled_ = true;
  return true;
}

std::string ProgressJob::FirstText() const { return stages_.empty() ? std::string() : stages_.front().text; }

ProgressView ProgressJob::View(ProgressMeter::Clock::time_point now) const {
  ProgressView view;
  int stage = 0;
  bool final = false;
  {
    const std::lock_guard lock(mutex_);
    final = final_;
    if (reported_) {
      const MeterView shown = meter_.View(kBarSteps, now);
      stage = shown.stage;
      view.position = shown.position;
      view.line = shown.line;
    }
  }
  // Past a final stage a cancel asked before it can no longer act: the
  // dialog shows the stage, not a stop that will not come.
  view.cancelling = cancelled_ && !final;
  view.canCancel = !cancelled_ && !final;
  if (view.cancelling) {
    view.text = kCancellingText;
    view.line.clear();
  } else if (!stages_.empty()) {
    // A stage beyond those given keeps to the last one's text.
    view.text = stages_[std::min(static_cast<std::size_t>(stage), stages_.size() - 1)].text;
  }
  return view;
}

void ProgressJob::RethrowError() const {
  if (error_) std::rethrow_exception(error_);
}

void ProgressJob::End(std::exception_ptr error) {
  error_ = std::move(error);
  finished_ = true;
}

JobThread::JobThread(ProgressJob& state, std::function<void(const ProgressReport&)> job,
                     std::function<void()> ended)
    : state_(state), thread_([&state, job = std::move(job), ended = std::move(ended)] {
        std::exception_ptr error;
        try {
          job([&state](std::uint64_t done, std::uint64_t total, int stage) { return state.Report(done, total, stage); });
        } catch (...) {
          error = std::current_exception();
        }
        state.End(std::move(error));
        if (ended) ended();
      }) {}

JobThread::~JobThread() {
  // Left early (an error on the interface's side): the job stops, then ends.
  if (!state_.Finished()) state_.Cancel();
  thread_.join();
}

}  // namespace vcl
