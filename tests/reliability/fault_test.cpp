// Every call the copy engine makes, failing in turn, through the backup and
// the restore as the window calls them: the user sees the failure box, the
// older file is byte for byte as it was and nothing is left beside it.
#include <cerrno>
#include <cstdlib>
#include <set>
#include <span>

#include "backup/operations.h"
#include "fault_sweep.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace rel {
namespace {

using os::CopyStep;

struct Error {
  const char* name;
  int code;  // 0: the call throws std::bad_alloc instead
};

#ifdef _WIN32
const Error kErrors[] = {{"disk full", ERROR_DISK_FULL},
                         {"I/O error", ERROR_IO_DEVICE},
                         {"access denied", ERROR_ACCESS_DENIED},
                         {"sharing violation", ERROR_SHARING_VIOLATION}};
#else
const Error kErrors[] = {{"disk full", ENOSPC}, {"I/O error", EIO}, {"access denied", EACCES}};
#endif
const Error kOutOfMemory[] = {{"out of memory", 0}};

enum class Op { BackUp, Restore };

struct Scenario {
  const char* name;
  Op op;
  bool older;         // the destination has a file already
  std::size_t size;   // of the new content
  bool kernelRefuses; // POSIX: the kernel will not copy, reads and writes instead
  bool throws;        // each failing call throws instead of returning an error
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

// A program folder with its live database and a folder of backups.
class FaultSweep : public ::testing::TestWithParam<Scenario>, protected testing_support::ProgramFolders {
 protected:
  std::string older = Bytes(1024 * 1024 + 3, 2);  // shorter: a partial copy shows
  std::string newer;

  void SetUp() override { newer = Bytes(GetParam().size, 1); }
  const fs::path& Source() const { return GetParam().op == Op::BackUp ? live : backupFile; }
  const fs::path& Destination() const { return GetParam().op == Op::BackUp ? backupCopy : live; }

  // The files as they are before each attempt.
  void Reset() {
    for (const fs::path& folder : {program, backups}) {
      for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    }
    WriteFile(Source(), newer);
    if (GetParam().older) WriteFile(Destination(), older);
  }

  // Runs the operation as the window does (a Yes to the restore question).
  Seen Run(const os::FaultHook& hook) {
    RecordingUi ui;
    if (GetParam().op == Op::BackUp) {
      backup::BackUp(ui, AppPath(), Utf8(backups) + app::Separator(), hook);
      return SeenAfterBackUp(ui);
    }
    backup::Restore(ui, AppPath(), Utf8(backupFile), hook);
    return SeenAfterRestore(ui);
  }

  int Base(CopyStep s) const {
#ifndef _WIN32
    if (GetParam().kernelRefuses && s == CopyStep::SystemCopy) return EXDEV;
#endif
    (void)s;
    return 0;
  }
};

// The files of this test's own Trash (its XDG_DATA_HOME), and of those the
// ones not in `known`.
fs::path TrashFolder() {
  const char* home = std::getenv("XDG_DATA_HOME");
  return home ? fs::path(home) / "Trash" / "files" : fs::path();
}
std::set<std::string> Trashed(const std::set<std::string>& known) {
  std::set<std::string> names;
  std::error_code ec;
  if (TrashFolder().empty()) return names;
  for (const auto& e : fs::directory_iterator(TrashFolder(), ec)) {
    const std::string name = Utf8(e.path().filename());
    if (!known.count(name)) names.insert(name);
  }
  return names;
}

// "new <folder>/Table1（还原前 ...）.mdb": the database a restore kept.
bool IsKeptName(const std::string& difference) {
  const std::size_t slash = difference.find_last_of("/\\");
  const std::string name = difference.substr(slash == std::string::npos ? 4 : slash + 1);
  return difference.rfind("new ", 0) == 0 && name.rfind("Table1（还原前 ", 0) == 0;
}

TEST_P(FaultSweep, EveryFailingCallShowsFailureAndKeepsTheOlderFile) {
  const Scenario& sc = GetParam();

  // A run without faults: which calls the engine makes here, and how often.
  Reset();
  testing_support::CallRecord record;
  ASSERT_EQ(Run(record.Hook([this](CopyStep s) { return Base(s); })), Seen::Success);
  ASSERT_EQ(ReadFile(Destination()), newer);
  const std::vector<testing_support::FaultPoint>& calls = record.Calls();
  ASSERT_GE(calls.size(), 7u) << "the engine made too few calls to be the one under test";
#ifndef _WIN32
  // A restore over a database ends with the replaced one moved into the bin.
  ASSERT_TRUE(calls.back().step == CopyStep::SyncFolder || calls.back().step == CopyStep::MoveToTrash)
      << static_cast<int>(calls.back().step);
  if (sc.kernelRefuses) {
    ASSERT_GT(record.Count(CopyStep::Read), 0);
  }
#endif

  const fs::path destRel = fs::relative(Destination(), dir.path());
  int points = 0;
  for (const testing_support::FaultPoint& call : calls) {
    for (const Error& error : sc.throws ? std::span<const Error>(kOutOfMemory) : std::span<const Error>(kErrors)) {
      Reset();
      const Snapshot before = Take(dir.path());
      const std::set<std::string> trashBefore = Trashed({});
      Seen seen = Run(testing_support::FailAt(call, error.code, [this](CopyStep s) { return Base(s); }));
      ++points;

      Result r;
      r.suite = "fault";
      r.name = std::string(sc.name) + ": " + StepName(call.step) + " call " + std::to_string(call.nth) +
               " fails with " + error.name;
      r.outcome = Describe(seen);
      const bool exists = fs::exists(Destination());
      const std::string now = exists ? ReadFile(Destination()) : std::string();
      const testing_support::AfterFault after = testing_support::Expected(call.step, error.code);
      const bool afterRename = after == testing_support::AfterFault::InPlace;
      const bool goesOn = after == testing_support::AfterFault::GoesOn;
      const Seen expected = goesOn ? Seen::Success : afterRename ? Seen::InPlace : Seen::Failure;
      if (seen != expected) r.problems.push_back(std::string("the user did not see the ") + Describe(expected));
      if (afterRename || goesOn) {
        if (now != newer) r.problems.push_back("the destination is not the complete new file");
      } else if (sc.older ? now != older : exists) {
        r.problems.push_back(sc.older ? "the older file changed" : "a destination file appeared");
      }
      if (exists && now != older && now != newer) r.lost = true;
      if (sc.older && !exists) r.lost = true;
      if (seen == Seen::Success && now != newer) r.lost = true;
      if (ReadFile(Source()) != newer) {
        r.lost = true;
        r.problems.push_back("the source changed");
      }
      // A restore over a database keeps the one it replaced, whole: in the
      // Trash, or beside the new one where the Trash did not take it.
      const bool keeps = sc.op == Op::Restore && sc.older && (afterRename || goesOn);
      const std::set<std::string> trashed = Trashed(trashBefore);
      bool kept = false;
      for (const std::string& d : Differences(before, Take(dir.path()))) {
        if ((afterRename || goesOn) && (d == "changed " + Utf8(destRel) || d == "new " + Utf8(destRel))) continue;
        if (keeps && IsKeptName(d)) {
          kept = true;
          if (ReadFile(dir.path() / testing_support::FromUtf8(d.substr(4))) != older) {
            r.lost = true;
            r.problems.push_back("the kept file is not the database it replaced: " + d);
          }
          continue;
        }
        if (d.rfind("new ", 0) == 0) r.stray = true;
        r.problems.push_back("unexpected: " + d);
      }
#ifndef _WIN32
      // The Trash of this test's own data folder (under Wine the shell's own
      // Trash is looked at by the unit tests).
      for (const std::string& name : trashed) {
        if (!keeps) r.problems.push_back("put in the Trash: " + name);
        if (ReadFile(TrashFolder() / testing_support::FromUtf8(name)) == older) kept = true;
      }
      if (keeps && !kept) {
        r.lost = true;
        r.problems.push_back("the database it replaced was not kept");
      }
#else
      (void)kept;
#endif
      if (r.lost) r.problems.push_back("data lost");
      Check(r);
    }
  }
  std::printf("%s: %d fault points\n", sc.name, points);
}

std::vector<Scenario> Scenarios() {
  constexpr std::size_t kSeveralBuffers = 2 * 1024 * 1024 + 512 * 1024 + 17;
  std::vector<Scenario> s = {
      {"backup over an older backup", Op::BackUp, true, kSeveralBuffers, false, false},
      {"backup into an empty folder", Op::BackUp, false, kSeveralBuffers, false, false},
      {"backup of an empty database", Op::BackUp, true, 0, false, false},
      {"restore over the live database", Op::Restore, true, kSeveralBuffers, false, false},
      {"restore with no live database", Op::Restore, false, kSeveralBuffers, false, false},
      {"backup over an older backup, out of memory", Op::BackUp, true, kSeveralBuffers, false, true},
      {"restore over the live database, out of memory", Op::Restore, true, kSeveralBuffers, false, true},
  };
#ifndef _WIN32
  s.push_back({"backup over an older backup, reads and writes", Op::BackUp, true, kSeveralBuffers, true, false});
  s.push_back({"restore over the live database, reads and writes", Op::Restore, true, kSeveralBuffers, true, false});
  s.push_back({"backup, reads and writes, out of memory", Op::BackUp, true, kSeveralBuffers, true, true});
#endif
  return s;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweep, ::testing::ValuesIn(Scenarios()), [](const auto& info) {
  std::string name;
  for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

}  // namespace
}  // namespace rel
