// The source changes while it is copied: another process rewrites the first
// and the last page of the file about every millisecond, as a database
// program does, while the backup or the restore copies it. A copy made of
// pages of different moments must never be reported as a success, and a
// file that another program holds open for writing is not copied at all.
#include <cstdio>

#include "backup/operations.h"
#include "support.h"

namespace rel {
namespace {

constexpr int kRuns = 20;
constexpr auto kExitWait = 30s;

class Snapshot : public ProgramFolders {
 public:
  // The counter of the page at `at` of a copy the writer wrote into.
  static long PageCounter(const std::string& content, std::size_t at) {
    long n = -1;
    return content.size() >= at + 26 && std::sscanf(content.c_str() + at, "page %ld", &n) == 1 ? n : -1;
  }
};

// Runs the backup (or the restore) kRuns times with the writer at work on its
// source, and writes down what the user saw and what the copy holds.
void RunWithWriter(Snapshot& t, bool backUp, Result& r) {
  int failures = 0, successes = 0, torn = 0, other = 0;
  const std::string older = Bytes(3 * 1024 * 1024 + 5, 21);
  for (int run = 0; run < kRuns; ++run) {
    const fs::path source = backUp ? t.live : t.backupFile;
    const fs::path destination = backUp ? t.backupCopy : t.live;
    WriteFile(source, Bytes(64u << 20, 20 + run));
    WriteFile(destination, older);
    auto writer = t.StartHelper("write", source, "writing");
    RecordingUi ui;
    const Seen seen = backUp ? t.BackUp(ui) : t.Restore(ui);
    writer->Kill();
    writer->Wait(kExitWait);
    const std::string now = ReadFile(destination);
    if (seen == Seen::Failure) {
      ++failures;
      if (now != older) r.problems.push_back("run " + std::to_string(run) + ": failure, but the destination changed");
      // Kept out before the copy (in use) or caught at it (changed).
      const std::string& text = ui.shown.back().text;
      if (text.find("复制期间数据库被其他程序修改") == std::string::npos &&
          text.find("请先关闭正在使用数据库的程序") == std::string::npos) {
        r.problems.push_back("run " + std::to_string(run) + ": the failure box does not say why: " + Dump(ui));
      }
    } else if (seen == Seen::Success) {
      ++successes;
      // The writer stamps the first page, then the last: a copy of one
      // moment has the same counter in both, or the first one ahead by one.
      const long first = Snapshot::PageCounter(now, 0), last = Snapshot::PageCounter(now, now.size() - 4096);
      if (first != last && first != last + 1) {
        ++torn;
        r.lost = true;
      }
    } else {
      ++other;
      r.problems.push_back("run " + std::to_string(run) + ": " + Dump(ui));
    }
    if (!Temporaries(destination.parent_path()).empty()) {
      r.stray = true;
      r.problems.push_back("run " + std::to_string(run) + ": a temporary file was left");
    }
  }
  char outcome[128];
  std::snprintf(outcome, sizeof outcome, "failure box %d of %d", failures, kRuns);
  r.outcome = outcome;
  char note[160];
  std::snprintf(note, sizeof note, "%d success boxes, %d of them for a torn copy; %d other", successes, torn, other);
  r.note = note;
  if (torn) r.problems.push_back("a torn copy was reported as a success");
  r.suite = "snapshot";
  Check(r);
}

TEST_F(Snapshot, BackupWhileTheDatabaseIsWritten) {
  Result r;
  r.name = "backup while another program writes the live database, 64 MiB, 20 runs";
  RunWithWriter(*this, true, r);
}

TEST_F(Snapshot, RestoreWhileTheBackupIsWritten) {
  Result r;
  r.name = "restore while something writes the backup file, 64 MiB, 20 runs";
  RunWithWriter(*this, false, r);
}

// Even a quiet database that another program has open for writing is no
// safe copy: that program may hold written pages of its own, not yet in the
// file. The user is told to close it first.
TEST_F(Snapshot, BackupOfAQuietDatabaseOpenInAnotherProgram) {
  const std::string content = Bytes(64u << 20, 30);
  const std::string older = Bytes(3 * 1024 * 1024 + 5, 31);
  WriteFile(live, content);
  WriteFile(backupCopy, older);
  auto holder = StartHelper("open", live, "open");
  RecordingUi ui;
  const Seen seen = BackUp(ui);
  holder->Kill();
  holder->Wait(kExitWait);
  Result r("snapshot", "backup of a quiet database that another program has open for writing, 64 MiB",
           Describe(seen));
  if (seen != Seen::Failure || ui.shown.back().text.find("请先关闭正在使用数据库的程序") == std::string::npos) {
    r.problems.push_back("no in-use failure box: " + Dump(ui));
  }
  if (ReadFile(backupCopy) != older) {
    r.problems.push_back("the older backup changed");
    if (seen == Seen::Success) r.lost = true;
  }
  if (!Temporaries(backups).empty()) r.stray = true;
  Check(r);
}

}  // namespace
}  // namespace rel
