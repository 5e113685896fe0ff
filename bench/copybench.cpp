// Runs the program's copy engine once:
//   copybench [--progress] [--log=FILE] [--stat=PATH] [--cancel-after=SECONDS] SOURCE DESTINATION
// With --progress the engine reports to a callback that counts the reports,
// as the window's does, and the count is printed. --log (implies --progress)
// writes one line per event, times in seconds of CLOCK_MONOTONIC (the clock
// of other samplers on the machine):
//   start T
//   report T DONE TOTAL PHASE SECTORS   (PHASE: writing or verifying)
//   cancel T                            (the cancel was asked)
//   end T RESULT                        (ok, cancelled, or failed STEP ERROR)
// SECTORS: field 7 of the block device's stat file given by --stat (sectors
// written), read in the callback itself, so at the very moment of the
// report; -1 without --stat. --cancel-after asks for a cancel that many
// seconds after the start, as a click on the dialog's cancel button does: a
// flag that the next report answers.
// Exit code 0 when the copy is complete and on disk, 1 otherwise.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "os/os.h"

namespace {

// On Linux the steady clock is CLOCK_MONOTONIC, the samplers' clock.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long long SectorsWritten(const std::string& statPath) {
  if (statPath.empty()) return -1;
  std::ifstream stat(statPath);
  long long field = -1;
  for (int i = 0; i < 7 && stat >> field; ++i) {
  }
  return stat ? field : -1;
}

struct Options {
  bool progress = false;
  std::string log, stat;
  double cancelAfter = -1;
  const char* source = nullptr;
  const char* destination = nullptr;
};

bool Parse(int argc, char** argv, Options& o) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--progress") {
      o.progress = true;
    } else if (arg.starts_with("--log=")) {
      o.log = arg.substr(6);
      o.progress = true;
    } else if (arg.starts_with("--stat=")) {
      o.stat = arg.substr(7);
    } else if (arg.starts_with("--cancel-after=")) {
      o.cancelAfter = std::atof(argv[i] + 15);
      o.progress = true;
    } else {
      break;
    }
  }
  if (argc - i != 2) return false;
  o.source = argv[i];
  o.destination = argv[i + 1];
  return true;
}

// Asks for the cancel once the time has come, unless the copy ended first.
class CancelTimer {
 public:
  CancelTimer(double seconds, std::FILE* log) {
    if (seconds < 0) return;
    thread_ = std::jthread([this, seconds, log](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      if (wake_.wait_until(lock, stop, until, [] { return false; }) || stop.stop_requested()) return;
      if (log) std::fprintf(log, "cancel %.6f\n", Now());
      asked_ = true;
    });
  }
  bool Asked() const { return asked_; }

 private:
  std::atomic<bool> asked_{false};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

const char* PhaseName(os::CopyPhase phase) { return phase == os::CopyPhase::Writing ? "writing" : "verifying"; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: copybench [--progress] [--log=FILE] [--stat=PATH] [--cancel-after=SECONDS] SOURCE "
                 "DESTINATION\n");
    return 2;
  }
  if (!o.progress) return os::CopyFileReplacing(o.source, o.destination) ? 0 : 1;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(o.log.empty() ? nullptr : std::fopen(o.log.c_str(), "w"),
                                                       &std::fclose);
  if (!o.log.empty() && !log) {
    std::perror(o.log.c_str());
    return 2;
  }
  if (log) std::fprintf(log.get(), "start %.6f\n", Now());
  unsigned long reports = 0;
  std::uint64_t last = 0;
  os::CopyResult result;
  double ended = 0;
  {
    CancelTimer cancel(o.cancelAfter, log.get());
    const os::Progress count = [&](std::uint64_t done, std::uint64_t total, os::CopyPhase phase) {
      ++reports;
      last = done;
      if (log) {
        const double t = Now();
        std::fprintf(log.get(), "report %.6f %llu %llu %s %lld\n", t, static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(total), PhaseName(phase), SectorsWritten(o.stat));
      }
      return !cancel.Asked();
    };
    result = os::CopyFileReplacing(o.source, o.destination, {}, count);
    ended = Now();
  }
  if (log) {
    std::fprintf(log.get(), "end %.6f ", ended);
    if (result.ok) {
      std::fprintf(log.get(), "ok\n");
    } else if (result.refusal == os::Refusal::Cancelled) {
      std::fprintf(log.get(), "cancelled\n");
    } else {
      std::fprintf(log.get(), "failed %d %d\n", static_cast<int>(result.step), result.error);
    }
  }
  std::printf("%lu reports, last at %llu bytes\n", reports, static_cast<unsigned long long>(last));
  return result.ok ? 0 : 1;
}
