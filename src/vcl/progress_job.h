#pragma once

// A job of RunWithProgress as both dialogs see it: what the job and the
// interface share, and the thread the job runs on. No toolkit needed; each
// dialog only shows the view and waits.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vcl/progress_meter.h"

namespace vcl {

// Bytes done of the stage's whole size, and the stage the job is in (an
// index into the stages it was started with); false once the user has
// cancelled.
using ProgressReport = std::function<bool(std::uint64_t done, std::uint64_t total, int stage)>;

// The dialog's text from the cancel to the job's end.
inline constexpr const char* kCancellingText = "正在取消……";
// The bar's steps over all stages.
inline constexpr int kBarSteps = 1000;

// What the dialog shows at one moment.
struct ProgressView {
  int position = 0;  // of kBarSteps
  std::string text;  // the stage's, or kCancellingText while a cancel is under way
  std::string line;  // the amounts and the time left; empty before the first report and while cancelling
  bool cancelling = false;
  bool canCancel = true;  // 取消 can still act: no cancel yet, no final stage reported
};

// What the job and the interface share. The meter is fed on the job's
// thread (or the engine's), with the time of each report.
class ProgressJob {
 public:
  explicit ProgressJob(std::vector<ProgressStage> stages);

  // The job's report: false once cancelled.
  bool Report(std::uint64_t done, std::uint64_t total, int stage);
  // The program's end or the session's: the job's next report says so. A
  // call the job hangs in is the job's own to break off (the copy engine
  // does, for its data and flushes only): a cancel from here could land on
  // any call, its cleanup's included.
  void Cancel() { cancelled_ = true; }
  // 取消 (the button, Escape, the close box): taken, and true, only while it
  // can still act, before the job has reported a final stage.
  bool CancelByUser();
  bool Cancelled() const { return cancelled_; }
  bool Finished() const { return finished_; }
  // The first stage's text: the dialog's before any report.
  std::string FirstText() const;
  // The bar, the text and the line from the same report.
  ProgressView View(ProgressMeter::Clock::time_point now = ProgressMeter::Clock::now()) const;
  // Once the job's thread has ended: what escaped the job, thrown again.
  void RethrowError() const;

 private:
  friend class JobThread;
  void End(std::exception_ptr error);

  std::vector<ProgressStage> stages_;
  mutable std::mutex mutex_;
  ProgressMeter meter_;   // under mutex_
  bool reported_ = false;  // under mutex_
  bool final_ = false;     // under mutex_: a final stage has been reported
  std::atomic<bool> cancelled_{false}, finished_{false};
  std::exception_ptr error_;  // set before finished_
};

// The job on a thread of its own, what escapes it kept in the ProgressJob;
// ended is called there once the job has ended. When this goes the job is
// cancelled, if it still runs, and waited for.
class JobThread {
 public:
  JobThread(ProgressJob& state, std::function<void(const ProgressReport&)> job,
            std::function<void()> ended = {});
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;
  ~JobThread();

 private:
  ProgressJob& state_;
  std::thread thread_;
};

}  // namespace vcl
