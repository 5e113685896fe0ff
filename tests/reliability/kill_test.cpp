// A copy killed at any moment: the helper copies 64 MiB through the engine
// over an older file and is killed (SIGKILL; TerminateProcess on Windows)
// just before each kind of call it makes, and at times spread over the copy.
// The destination is then the whole old file or the whole new one, and the
// next copy succeeds whatever the killed one left behind, removing it. On
// Windows each kill is checked against what may be left where it landed:
// the empty temporary, between its creation and its delete mark; the whole
// new copy under its temporary name beside the old file, between the lift
// of the mark and the rename; else nothing.
#include <algorithm>
#include <map>
#include <set>

#include "sparse_file.h"
#include "support.h"

#ifndef _WIN32
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

namespace rel {
namespace {

// Generous: on a busy virtual disk one flush can wait a minute for the
// writes of earlier tests.
constexpr auto kLineWait = 180s;
constexpr auto kExitWait = 30s;

// What a kill may leave beside the destination, where it landed.
enum class Leftover { Nothing, Empty, WholeNew };

// Where the files lie: the test folder's own disk, and on Linux also a
// tmpfs (mounted by the test, as root only), whose unnamed temporaries are
// made differently.
class Interruption : public ::testing::TestWithParam<std::string>, protected testing_support::ProgramFolders {
 protected:
  static void SetUpTestSuite() {
    newer_ = new std::string(Bytes(64u << 20, 11));
    older_ = new std::string(Bytes((40u << 20) + 123, 12));
  }
  static void TearDownTestSuite() {
    delete newer_;
    delete older_;
  }
  static const std::string& newer() { return *newer_; }
  static const std::string& older() { return *older_; }

  // The test folder itself, or a tmpfs mounted over it.
  fs::path root = dir.path();
  bool mounted = false;

  void SetUp() override {
#ifndef _WIN32
    if (GetParam() == "tmpfs") {
      if (::mount("dbbackup-kill", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512m,mode=0755") != 0) {
        GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
      }
      mounted = true;
      fs::create_directories(program);
      fs::create_directories(backups);
    }
#endif
    WriteFile(live, newer());
  }
  void TearDown() override {
#ifndef _WIN32
    if (mounted && ::umount2(root.c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "could not unmount " << root;
#endif
  }
  // The result's name says where, when not on the test folder's disk.
  std::string Where() const { return GetParam() == "disk" ? "" : "on " + GetParam() + ", "; }

  std::unique_ptr<Child> Helper(std::vector<std::string> args) {
    args.insert(args.begin(), HelperPath());
    args.push_back(Utf8(live));
    args.push_back(Utf8(backupCopy));
    return std::make_unique<Child>(args);
  }

  // The older file back in place, and nothing else in its folder.
  void Reset() {
    for (const auto& e : fs::directory_iterator(backups)) fs::remove(e.path());
    WriteFile(backupCopy, older());
  }

  // Reads lines until one starts with `prefix`.
  static std::optional<std::string> LineStartingWith(Child& c, const std::string& prefix) {
    while (auto line = c.NextLine(kLineWait)) {
      if (line->rfind(prefix, 0) == 0) return line;
    }
    return std::nullopt;
  }

  // Which calls a copy makes here, in order.
  void Steps(std::vector<std::string>& steps) {
    Reset();
    auto c = Helper({"steps"});
    ASSERT_TRUE(c->Started()) << HelperPath();
    while (auto line = c->NextLine(kLineWait)) {
      if (line->rfind("step ", 0) == 0) steps.push_back(line->substr(line->find(' ', 5) + 1));
      if (line->rfind("done", 0) == 0) {
        ASSERT_EQ(*line, "done 1");
        break;
      }
    }
    ASSERT_EQ(c->Wait(kExitWait), 0);
    ASSERT_EQ(ReadFile(backupCopy), newer());
  }

  // What the kill left, then whether a later copy still works; `may` is
  // what may be left beside the destination where the kill landed.
  void Inspect(Result& r, const std::string* expected, Leftover may) {
    std::error_code ec;
    const bool exists = fs::exists(backupCopy, ec);
    const std::string now = exists ? ReadFile(backupCopy) : std::string();
    if (exists && now == older()) {
      r.outcome = "old content";
    } else if (exists && now == newer()) {
      r.outcome = "new content";
    } else {
      r.outcome = exists ? "mixed or truncated (" + std::to_string(now.size()) + " bytes)" : "missing";
      r.lost = true;
      r.problems.push_back("the destination is neither the old nor the new file");
    }
    if (expected && !r.lost && now != *expected) {
      r.problems.push_back(std::string("expected the ") + (expected == newer_ ? "new" : "old") + " content");
    }

    const std::vector<std::string> left = Temporaries(backups);
    std::uintmax_t leftBytes = 0;
    for (const std::string& t : left) leftBytes += fs::file_size(backups / FromUtf8(t), ec);
    for (const std::string& name : testing_support::TempDir::Names(backups)) {
      if (name != "Table1.mdb" && !std::binary_search(left.begin(), left.end(), name)) {
        r.problems.push_back("unexpected file " + name);
      }
    }
    if (!left.empty()) {
#ifdef _WIN32
      // Marked for deletion from just after its creation until just before
      // the rename: the system removes it as the killed process's handles
      // close.
      const bool allowed = left.size() == 1 &&
                           ((may == Leftover::Empty && leftBytes == 0) ||
                            (may == Leftover::WholeNew && now == older() && leftBytes == newer().size()));
      if (!allowed) r.problems.push_back("the kill left a temporary file where it landed");
#else
      (void)may;
#endif
      r.stray = true;  // a killed process cannot clean up after itself
      r.note += (r.note.empty() ? "" : "; ") + std::string("left ") + std::to_string(left.size()) +
                " temporary file of " + std::to_string(leftBytes) + " bytes";
    }

    // The next run, with whatever the killed one left lying there.
    auto again = Helper({"copy"});
    const auto done = LineStartingWith(*again, "done");
    const auto code = again->Wait(kExitWait);
    if (!done || *done != "done 1" || code != 0) {
      r.problems.push_back("the copy after the kill did not succeed");
    } else if (ReadFile(backupCopy) != newer()) {
      r.problems.push_back("the copy after the kill did not give the new content");
    }
    // The next copy removes what the killed one left, and leaves nothing.
    if (!Temporaries(backups).empty()) {
      r.problems.push_back("temporary files are still there after the next copy");
    } else if (!left.empty()) {
      r.note += ", removed by the next copy";
    }
    for (const std::string& t : Temporaries(backups)) fs::remove(backups / FromUtf8(t), ec);
    // The report says per file system what a kill leaves.
    r.note += (r.note.empty() ? "" : "; ") + std::string("file system: ") +
              testing_support::SparseSupportOf(backups).fileSystem;
    r.suite = "kill";
    Check(r);
  }

  static std::string* newer_;
  static std::string* older_;
};

// Where a kill landed, by the last call the helper was asked about: the
// calls around the moments that a kill can leave a file in.
Leftover MayLeave(const std::vector<std::string>& asked) {
  if (asked.empty()) return Leftover::Nothing;
  const std::string& last = asked.back();
  // Made, and not yet marked: the mark is the first MarkTemp after the
  // creation (KeepEncryption makes the file where the old one is encrypted).
  const bool firstMark =
      last == "MarkTemp" && std::count(asked.begin(), asked.end(), "MarkTemp") == 1;
  if (last == "KeepEncryption" || last == "CreateTemp" || firstMark) return Leftover::Empty;
  // The rename asks for itself, then for the handle's word on the clear.
  if (last == "Replace" || last == "UnmarkTemp") return Leftover::WholeNew;
  return Leftover::Nothing;
}

std::string* Interruption::newer_ = nullptr;
std::string* Interruption::older_ = nullptr;

// The calls to stop at: the first of each kind, the last of each kind that
// repeats, then the middle of the longest stretch left, up to `wanted`.
std::vector<int> StopPoints(const std::vector<std::string>& steps, std::size_t wanted) {
  std::set<int> chosen;
  std::map<std::string, int> first, last;
  for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
    if (!first.count(steps[i])) first[steps[i]] = i + 1;
    last[steps[i]] = i + 1;
  }
  for (const auto& [name, i] : first) chosen.insert(i);
  for (const auto& [name, i] : last) {
    if (chosen.size() < wanted) chosen.insert(i);
  }
  while (chosen.size() < std::min(wanted, steps.size())) {
    int bestFrom = 0, bestGap = 0, previous = 0;
    for (int i : chosen) {
      if (i - previous > bestGap) bestGap = i - previous, bestFrom = previous;
      previous = i;
    }
    if (static_cast<int>(steps.size()) + 1 - previous > bestGap) {
      bestGap = static_cast<int>(steps.size()) + 1 - previous, bestFrom = previous;
    }
    if (bestGap < 2) break;
    chosen.insert(bestFrom + bestGap / 2);
  }
  return {chosen.begin(), chosen.end()};
}

constexpr std::size_t kKills = 20;          // in all, over both ways of killing
constexpr std::size_t kMostStopPoints = 10;  // of them at chosen calls

TEST_P(Interruption, KilledJustBeforeEachKindOfCall) {
  std::vector<std::string> steps;
  ASSERT_NO_FATAL_FAILURE(Steps(steps));
  // The rename itself comes after its own call is asked (and, on Windows,
  // after the handle's word on the lift of the mark that follows it).
  const auto replace = std::find(steps.begin(), steps.end(), "Replace");
  ASSERT_NE(replace, steps.end()) << "no Replace call seen";
  const auto lift = std::find(replace, steps.end(), "UnmarkTemp");
  const int replaceCall = static_cast<int>((lift == steps.end() ? replace : lift) - steps.begin()) + 1;

  for (int k : StopPoints(steps, kMostStopPoints)) {
    Reset();
    Result r;
    r.name = Where() + "killed just before call " + std::to_string(k) + " of " + std::to_string(steps.size()) + " (" +
             steps[k - 1] + ")";
    auto c = Helper({"stop-at", std::to_string(k)});
    const auto at = LineStartingWith(*c, "at ");
    if (!at) {
      r.problems.push_back("the helper never reached the call");
    } else {
      c->Kill();
    }
    if (c->Wait(kExitWait) != Child::kKilled) r.problems.push_back("the helper did not end by the kill");
    c.reset();
    // Killed as it was asked about call k, before that call. Up to the
    // rename the old file must be there, after it the new one.
    const std::vector<std::string> asked(steps.begin(), steps.begin() + k);
    Inspect(r, k <= replaceCall ? older_ : newer_, MayLeave(asked));
#ifdef _WIN32
    // The stop at the first mark, the file made and not yet marked, shows
    // that moment's leftover, the empty file, and its removal by the next
    // copy.
    if (steps[k - 1] == "MarkTemp" && std::count(asked.begin(), asked.end(), "MarkTemp") == 1 &&
        r.note.find("left 1 temporary file of 0 bytes, removed by the next copy") == std::string::npos) {
      ADD_FAILURE() << r.name << ": killed before the mark, yet " << r.note;
    }
#endif
  }
}

TEST_P(Interruption, KilledAtMomentsSpreadOverTheCopy) {
  // As many kills as the stops at chosen calls leave to the twenty.
  std::vector<std::string> steps;
  ASSERT_NO_FATAL_FAILURE(Steps(steps));
  const int moments = static_cast<int>(kKills - StopPoints(steps, kMostStopPoints).size());

  // How long a whole copy takes here, from the helper's "go" to its "done":
  // the quickest of three, so that the late kills still land in time.
  double copyMs = 0;
  for (int i = 0; i < 3; ++i) {
    Reset();
    auto c = Helper({"steps"});
    ASSERT_TRUE(LineStartingWith(*c, "go"));
    const auto t0 = std::chrono::steady_clock::now();
    const auto done = LineStartingWith(*c, "done");
    ASSERT_TRUE(done && *done == "done 1");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    copyMs = i == 0 ? ms : std::min(copyMs, ms);
    ASSERT_EQ(c->Wait(kExitWait), 0);
  }
  std::printf("a whole copy of 64 MiB takes %.1f ms here at best; %d kills spread over it\n", copyMs, moments);

  for (int i = 0; i < moments; ++i) {
    // Spread evenly, each in the middle of its share of the copy.
    double delayMs = copyMs * (2 * i + 1) / (2 * moments);
    Result r;
    bool killed = false;
    std::vector<std::string> asked;  // the calls the killed helper was asked about
    // A copy that is quicker this time ends before the kill: try earlier.
    for (int attempt = 0; attempt < 4 && !killed; ++attempt) {
      if (attempt > 0) delayMs -= copyMs / (2 * moments);
      Reset();
      auto c = Helper({"steps"});
      if (!LineStartingWith(*c, "go")) break;
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::max(delayMs, 0.0)));
      c->Kill();
      killed = c->Wait(kExitWait) == Child::kKilled;
      // Each call is told before it is made, straight to the pipe, which
      // keeps what was written after the writer is gone.
      asked.clear();
      while (auto line = c->NextLine(kLineWait)) {
        if (line->rfind("step ", 0) == 0) asked.push_back(line->substr(line->find(' ', 5) + 1));
      }
    }
    char name[96];
    std::snprintf(name, sizeof name, "killed %.0f%% into the copy", 100 * std::max(delayMs, 0.0) / copyMs);
    r.name = Where() + name;
    char when[96];
    std::snprintf(when, sizeof when, "%.1f ms after go, of %.1f ms", std::max(delayMs, 0.0), copyMs);
    r.note = when;
    if (killed) r.note += asked.empty() ? "; before the first call" : "; after " + asked.back() + " was asked";
    if (!killed) {
      r.suite = "kill";
      r.outcome = "not killed";
      r.note += "; the copy always ended before the kill landed; file system: " +
                testing_support::SparseSupportOf(backups).fileSystem;
      Record(r);
      continue;
    }
    Inspect(r, nullptr, MayLeave(asked));
  }
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Disk, Interruption, ::testing::Values("disk"));
#else
INSTANTIATE_TEST_SUITE_P(Disk, Interruption, ::testing::Values("disk", "tmpfs"));
#endif

}  // namespace
}  // namespace rel
