// Windows: the copy meets other programs and the disk. A second process holds
// the source or the live database open (or mapped); a cancel comes at every
// step; the data read back differs from what was written; the folder's path
// is 300 characters long. Each row: what the user saw in every run, and
// whether any destination changed when it must not have.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "backup/operations.h"
#include "files.h"
#include "support.h"

namespace rel {
namespace {

constexpr auto kLineWait = 60s;
constexpr auto kExitWait = 30s;

std::string HolderPath() {
  const std::string self = os::ModulePath();
  return self.substr(0, self.find_last_of("\\/") + 1) + "file_holder.exe";
}

class InUse : public ProgramFolders {
 public:
  const std::string newer = Bytes(3 * 1024 * 1024 + 5, 41);
  const std::string older = Bytes(2 * 1024 * 1024 + 3, 42);
};

// Counts over the runs of one row.
struct Tally {
  int runs = 0, failures = 0, successes = 0, changed = 0, other = 0;
  // The box every run of the row is to end in.
  Seen expected = Seen::Failure;
  void Note(Result& r, int run, Seen seen, bool destinationChanged, bool temporaryLeft, const RecordingUi& ui,
            const char* because) {
    ++runs;
    const std::string at = "run " + std::to_string(run) + ": ";
    if (seen == expected) {
      ++failures;
      if (ui.shown.back().text.find(because) == std::string::npos) {
        r.problems.push_back(at + "the " + Describe(expected) + " does not say why: " + Dump(ui));
      }
    } else if (seen == Seen::Success) {
      ++successes;
      r.problems.push_back(at + "a success box");
    } else {
      ++other;
      r.problems.push_back(at + Dump(ui));
    }
    if (destinationChanged) {
      ++changed;
      r.lost = true;
      r.problems.push_back(at + "the destination changed");
    }
    if (temporaryLeft) {
      r.stray = true;
      r.problems.push_back(at + "a temporary file was left");
    }
  }
  void Finish(Result& r) const {
    char outcome[96], note[128];
    std::snprintf(outcome, sizeof outcome, "%s %d of %d", Describe(expected), failures, runs);
    std::snprintf(note, sizeof note, "%d success boxes, %d destinations changed, %d other", successes, changed, other);
    r.outcome = outcome;
    r.note = note;
    r.suite = "in-use";
    Check(r);
  }
};

constexpr const char* kInUseText = "请先关闭正在使用数据库的程序，然后重试。";

// The holder of `file` once it says it holds it, or none and why not. Under
// Wine on a busy machine a new holder has once said nothing within the wait:
// no copy had begun, so it is ended and one other holder started, and the
// log says so.
std::unique_ptr<Child> StartHolder(const char* mode, const fs::path& file, std::string& problem) {
  for (int attempt = 1;; ++attempt) {
    auto holder = std::make_unique<Child>(std::vector<std::string>{HolderPath(), mode, Utf8(file)});
    const auto line = holder->NextLine(kLineWait);
    if (line && *line == "ready") return holder;
    problem = std::string(mode) + ": the holder said " + (line ? *line : "nothing");
    if (line || attempt == 2) return nullptr;
    std::printf("%s in %lld s; another holder\n", problem.c_str(), static_cast<long long>(kLineWait.count()));
  }
}

// The holder's modes: the file open for writing with the usual sharing, open
// for writing sharing everything, open for reading sharing everything, and
// only a writable view of it.
void HeldRuns(InUse& t, bool backUp, const std::vector<const char*>& modes, int runsEach, Result& r) {
  Tally tally;
  int run = 0;
  for (const char* mode : modes) {
    for (int i = 0; i < runsEach; ++i, ++run) {
      const fs::path& held = t.live;  // the source of a backup, the target of a restore
      WriteFile(backUp ? t.live : t.backupFile, t.newer);
      WriteFile(backUp ? t.backupCopy : t.live, t.older);
      std::string problem;
      const std::unique_ptr<Child> holder = StartHolder(mode, held, problem);
      if (!holder) {
        r.problems.push_back(problem);
        continue;
      }
      RecordingUi ui;
      // A restore is refused before its temporary is made.
      bool created = false;
      const os::FaultHook hook = [&](os::CopyStep s) {
        created = created || s == os::CopyStep::CreateTemp;
        return 0;
      };
      const Seen seen = backUp ? t.BackUp(ui) : t.Restore(ui, hook);
      holder->Kill();
      holder->Wait(kExitWait);
      if (created) r.problems.push_back("run " + std::to_string(run) + ": a temporary was made before the refusal");
      const fs::path& destination = backUp ? t.backupCopy : t.live;
      tally.Note(r, run, seen, ReadFile(destination) != t.older, !Temporaries(destination.parent_path()).empty(), ui,
                 kInUseText);
    }
  }
  tally.Finish(r);
}

TEST_F(InUse, SourceOpenForWriting) {
  Result r;
  r.name = "backup while another program has the database open for writing (Wine), 3 MiB";
  HeldRuns(*this, true, {"write", "share-all"}, 5, r);
}

TEST_F(InUse, SourceMappedWritable) {
  Result r;
  r.name = "backup while another program has the database mapped writable, no handle open (Wine), 3 MiB";
  HeldRuns(*this, true, {"map"}, 10, r);
}

TEST_F(InUse, LiveFileOpenDuringARestore) {
  Result r;
  r.name = "restore while another program has the live database open, any sharing (Wine), 3 MiB";
  HeldRuns(*this, false, {"write", "share-all", "read"}, 4, r);
}

// 取消 pressed as each step of the copy comes, for a backup over an older one
// and a restore over the live database.
TEST_F(InUse, CancelAtEachStep) {
  Result r;
  r.name = "取消 at each step up to the rename, backup and restore (Wine)";
  Tally tally;
  tally.expected = Seen::Cancelled;
  for (const bool backUp : {true, false}) {
    std::vector<os::CopyStep> steps;
    WriteFile(backUp ? live : backupFile, newer);
    WriteFile(backUp ? backupCopy : live, older);
    {
      RecordingUi ui;
      const auto log = [&](os::CopyStep s) {
        if (steps.empty() || steps.back() != s) steps.push_back(s);
        return 0;
      };
      if ((backUp ? BackUp(ui, log) : Restore(ui, log)) != Seen::Success) r.problems.push_back("no success without a cancel");
    }
    // The rename begins with the lift of the delete mark, after the last look.
    steps.erase(std::find_if(steps.begin(), steps.end(),
                             [](os::CopyStep s) { return s == os::CopyStep::UnmarkTemp || s == os::CopyStep::Replace; }),
                steps.end());
    for (const os::CopyStep at : steps) {
      WriteFile(backUp ? live : backupFile, newer);
      WriteFile(backUp ? backupCopy : live, older);
      CancellingUi ui;
      const auto hook = [&](os::CopyStep s) {
        ui.cancel = ui.cancel || s == at;
        return 0;
      };
      const Seen seen = backUp ? BackUp(ui, hook) : Restore(ui, hook);
      const fs::path& destination = backUp ? backupCopy : live;
      tally.Note(r, tally.runs, seen, ReadFile(destination) != older, !Temporaries(destination.parent_path()).empty(),
                 ui, "已取消。");
      if (seen != Seen::Cancelled) r.problems.back() += " (cancelled at " + StepName(at) + ")";
    }
  }
  tally.Finish(r);
}

// The disk gives back something else than was written: one byte of the new
// file changes, at another place each run, before it is read back.
TEST_F(InUse, ReadBackCorrupted) {
  Result r;
  r.name = "backup whose new file reads back with one byte changed (Wine), 3 MiB, 12 runs";
  Tally tally;
  for (int run = 0; run < 12; ++run) {
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    const std::size_t at = (newer.size() / 12) * static_cast<std::size_t>(run) + static_cast<std::size_t>(run) * 7;
    bool done = false, corrupted = false;
    RecordingUi ui;
    // Through the engine's handle, lent to the hook: Windows refuses any
    // other open of the marked temporary.
    const Seen seen = BackUp(ui, [&](os::CopyStep s, os::NativeFile temp) {
      if (s != os::CopyStep::ReadBack || done) return 0;
      done = true;
      corrupted = testing_support::CorruptTemporary(temp, at, 1);
      return 0;
    });
    // Without the changed byte the run proves nothing: it fails, and its
    // new backup is no loss.
    if (!corrupted) {
      r.problems.push_back("run " + std::to_string(run) + ": the temporary could not be changed");
      continue;
    }
    tally.Note(r, run, seen, ReadFile(backupCopy) != older, !Temporaries(backups).empty(), ui,
               "写入的数据读回时不一致，磁盘可能有问题。");
  }
  tally.Finish(r);
}

// A backup folder, and a backup file, deeper than MAX_PATH: the copy is made
// and says so. (Wine does not enforce the limit: this shows that the long
// form of the path reaches the system intact, not that Windows would refuse
// the short one.)
TEST_F(InUse, PathOf300Characters) {
  std::wstring deep = L"\\\\?\\" + fs::absolute(backups).wstring();
  std::replace(deep.begin(), deep.end(), L'/', L'\\');
  while (deep.size() - 4 < 300) {
    deep += L"\\" + std::wstring(std::min<std::size_t>(50, 300 - (deep.size() - 4)), L'深');
    CreateDirectoryW(deep.c_str(), nullptr);
  }
  const fs::path folder = deep.substr(4);
  WriteFile(live, newer);
  Result r;
  r.name = "backup into, and restore from, a folder whose path has 300 characters (Wine)";
  r.suite = "in-use";
  RecordingUi backupUi;
  backup::BackUp(backupUi, Utf8(program) + app::Separator(), Utf8(folder) + app::Separator());
  const Seen backedUp = SeenAfterBackUp(backupUi);
  const auto read = [&](const std::wstring& name) {
    const HANDLE h = CreateFileW((deep + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string("(missing)");
    std::string content(newer.size() + 1, '\0');
    DWORD got = 0;
    ::ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    CloseHandle(h);
    content.resize(got);
    return content;
  };
  if (backedUp != Seen::Success) r.problems.push_back("backup: " + Dump(backupUi));
  if (read(L"Table1.mdb") != newer) r.problems.push_back("the backup is not the database");

  WriteFile(live, older);
  RecordingUi restoreUi;
  backup::Restore(restoreUi, Utf8(program) + app::Separator(), Utf8(folder / "Table1.mdb"));
  const Seen restored = SeenAfterRestore(restoreUi);
  if (restored != Seen::Success) r.problems.push_back("restore: " + Dump(restoreUi));
  if (ReadFile(live) != newer) {
    r.problems.push_back("the live database is not the backup");
    if (restored == Seen::Success) r.lost = true;
  }
  r.outcome = std::string("backup: ") + Describe(backedUp) + ", restore: " + Describe(restored);
  r.note = "path of " + std::to_string(Utf8(folder / "Table1.mdb").size()) + " bytes (UTF-8), " +
           std::to_string(folder.wstring().size() + 11) + " characters";
  Check(r);
}

}  // namespace
}  // namespace rel
