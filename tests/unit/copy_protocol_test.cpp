// The copy's order of steps and its decisions (which destination is followed
// and locked, when a cancel or a failure stops it), over primitives of the
// test's own that note each call: the same order runs over each system's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "os/copy_file.h"
#include "os/volume.h"

namespace os::copy {

namespace {
// The test's system: the error its last call left, and its random bytes.
int lastError = EIO;
bool randomWorks = true;
std::uint8_t nextRandom = 0;
}  // namespace

int LastError() { return lastError; }
bool RandomBytes(std::array<std::uint8_t, 8>& bytes) {
  for (std::uint8_t& b : bytes) b = nextRandom++;
  return randomWorks;
}
bool NameTaken(int error) { return error == EEXIST; }
const int kOutOfMemory = ENOMEM;
const CopyStep kLastStep = CopyStep::SyncFolder;

// What the test's system has, and what it was asked.
struct Files {
  std::vector<std::string> calls;
  bool existing = true;  // a regular file has the destination's name
  std::string failAt;    // the primitive that fails
  bool outOfMemoryPastRename = false;
  int sourceWrittenAfter = -1;     // chunks after which a writer has come
  std::uint64_t size = 10u << 20;  // the source's
  std::vector<std::size_t> chunks;
  bool followed = false;
  os::Volume volume;                // the destination's disk, as its system tells it
  bool cancelWhileLocking = false;  // the user's 取消 while the live file is held by another program
  StillWanted stillWanted;
  std::uint64_t replacedSize = 3u << 20;  // the destination's
  bool keptWithLinks = false;             // what KeepOld was told of the volume
  bool kept = false;                      // KeepOld made its file, and it is still there

  bool Call(const std::string& name, CopyStep step, Outcome& out) {
    calls.push_back(name);
    if (name != failAt) return true;
    // Past the rename a failure leaves the new file in place.
    return name == "MakeReplaceDurable" ? out.FailReplaced(step, EIO) : out.Fail(step, EIO);
  }
};

namespace {
Files* current = nullptr;  // the test's files, handed to the protocol by NewFiles
}

void FilesDeleter::operator()(Files*) const {}
FilesPtr NewFiles(const FaultHook&, Destination, StillWanted stillWanted, StillWanted) {
  current->stillWanted = std::move(stillWanted);
  return FilesPtr(current);
}
std::string DestinationFolder(const Files&) { return "folder"; }

bool OpenSource(Files& f, const std::string&, std::uint64_t& size, Outcome& out) {
  size = f.size;
  return f.Call("OpenSource", CopyStep::OpenSource, out);
}
bool LeaseSource(Files& f, Outcome& out) { return f.Call("LeaseSource", CopyStep::LeaseSource, out); }
bool ResolveDestination(Files& f, const std::string&, bool followLink, Outcome& out) {
  f.followed = followLink;
  return f.Call("ResolveDestination", CopyStep::OpenDestination, out);
}
bool OpenDestination(Files& f, bool& replacing, Outcome& out) {
  replacing = f.existing;
  return f.Call("OpenDestination", CopyStep::OpenDestination, out);
}
bool ProbeLockDestination(Files& f, Outcome& out) { return f.Call("ProbeLockDestination", CopyStep::LockDestination, out); }
void RemoveLeftovers(Files& f) { f.calls.push_back("RemoveLeftovers"); }
bool CreateAndLockTemp(Files& f, Outcome& out) { return f.Call("CreateAndLockTemp", CopyStep::CreateTemp, out); }
bool WriteSize(Files& f, Outcome& out) { return f.Call("WriteSize", CopyStep::Write, out); }
bool ReadAndWriteChunk(Files& f, std::size_t size, Written& w, Outcome& out) {
  f.chunks.push_back(size);
  if (f.chunks.size() == 1 && !f.Call("ReadAndWriteChunk", CopyStep::Write, out)) return false;
  w.done = std::min<std::uint64_t>(f.size, w.done + size);
  w.onDisk = w.done;
  w.end = w.done == f.size;
  return true;
}
bool SourceWritten(Files& f) {
  return f.sourceWrittenAfter >= 0 && f.chunks.size() >= static_cast<std::size_t>(f.sourceWrittenAfter);
}
bool SetTimes(Files& f, Outcome& out) { return f.Call("SetTimes", CopyStep::SetTimes, out); }
bool KeepPermissions(Files& f, Outcome& out) { return f.Call("KeepPermissions", CopyStep::KeepPermissions, out); }
bool Flush(Files& f, Outcome& out) { return f.Call("Flush", CopyStep::Flush, out); }
bool ReadBack(Files& f, const Watch& watch, Outcome& out) {
  if (!f.Call("ReadBack", CopyStep::ReadBack, out)) return false;
  for (std::uint64_t done = 0; done < f.size;) {
    done = std::min<std::uint64_t>(f.size, done + (2u << 20));
    if (!watch(done, f.size)) return false;
  }
  return true;
}
bool CheckSource(Files& f, Outcome& out) { return f.Call("CheckSource", CopyStep::CheckSource, out); }
bool LockDestination(Files& f, Outcome& out) {
  if (f.cancelWhileLocking && !f.stillWanted()) return out.Refuse(CopyStep::LockDestination, Refusal::Cancelled);
  return f.Call("LockDestination", CopyStep::LockDestination, out);
}
bool NothingOpenedMeanwhile(Files& f, Outcome& out) {
  return f.Call("NothingOpenedMeanwhile", CopyStep::CheckSource, out);
}
std::uint64_t ReplacedSize(const Files& f) { return f.replacedSize; }
bool KeepOld(Files& f, const std::string&, bool links, Outcome& out) {
  f.keptWithLinks = links;
  f.kept = f.Call("KeepOld", CopyStep::KeepOld, out);
  return f.kept;
}
std::string KeptPath(const Files& f) { return f.kept ? "folder/kept" : ""; }
bool Replace(Files& f, Outcome& out) { return f.Call("Replace", CopyStep::Replace, out); }
bool MakeReplaceDurable(Files& f, Outcome& out) {
  if (f.outOfMemoryPastRename) throw std::bad_alloc();
  return f.Call("MakeReplaceDurable", CopyStep::SyncFolder, out) && out.Succeed(CopyStep::SyncFolder);
}

}  // namespace os::copy

namespace os {
int QueryVolume(const std::string&, Volume& volume) {
  volume = copy::current->volume;
  return 0;
}
}  // namespace os

namespace {

using os::CopyPhase;
using os::CopyStep;
using os::Destination;
using os::Refusal;
using os::copy::Files;
using Calls = std::vector<std::string>;

os::CopyResult Copy(Files& f, Destination kind, const os::Progress& progress = {}, const std::string& keepAs = {}) {
  os::copy::current = &f;
  return os::CopyFileReplacing("source", "destination", {}, progress, kind, keepAs);
}

const Calls kBefore = {"OpenSource",        "LeaseSource", "ResolveDestination", "OpenDestination", "RemoveLeftovers",
                       "CreateAndLockTemp", "WriteSize",   "ReadAndWriteChunk",  "SetTimes"};

// With `keeping`, the file replaced is kept after the last look at it and
// before the rename, its keep on the disk before the rename can be.
Calls Expected(bool existing, bool live, bool keeping = false) {
  Calls c = kBefore;
  // A live file in use is told before anything is written.
  if (existing && live) c.insert(std::find(c.begin(), c.end(), "RemoveLeftovers"), "ProbeLockDestination");
  if (existing) c.push_back("KeepPermissions");
  c.insert(c.end(), {"Flush", "ReadBack", "CheckSource"});
  if (existing && live) c.push_back("LockDestination");
  if (existing && keeping) c.push_back("KeepOld");
  c.insert(c.end(), {"NothingOpenedMeanwhile", "Replace", "MakeReplaceDurable"});
  return c;
}

// A backup follows no link and locks nothing; the live file is followed and,
// where there is one to replace, looked at before the first byte and locked
// after the last. Attributes are kept only of a file
// replaced.
TEST(CopyProtocol, StepsInOrderByTheDestinationsKind) {
  for (const bool existing : {true, false}) {
    for (const Destination kind : {Destination::Backup, Destination::Live}) {
      for (const bool keeping : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "existing " << existing << " kind " << static_cast<int>(kind)
                                          << " keeping " << keeping);
        Files f;
        f.existing = existing;
        const os::CopyResult r = Copy(f, kind, {}, keeping ? "kept.mdb" : "");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(f.calls, Expected(existing, kind == Destination::Live, keeping));
        EXPECT_EQ(f.followed, kind == Destination::Live);
        EXPECT_EQ(r.kept, existing && keeping ? "folder/kept" : "");
      }
    }
  }
}

// A step that fails ends the copy there, with that step's failure: nothing
// after it is done, least of all the rename.
TEST(CopyProtocol, AFailingStepIsTheLastOne) {
  const Calls all = Expected(true, true, true);
  for (const std::string& step : all) {
    if (step == "RemoveLeftovers") continue;  // best effort: it cannot fail the copy
    SCOPED_TRACE(step);
    Files f;
    f.failAt = step;
    const os::CopyResult r = Copy(f, Destination::Live, {}, "kept.mdb");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(r.replaced, step == "MakeReplaceDurable");
    // Told as kept only where the rename has come.
    EXPECT_EQ(r.kept, r.replaced ? "folder/kept" : "");
    ASSERT_FALSE(f.calls.empty());
    EXPECT_EQ(f.calls.back(), step);
    const Calls upTo(all.begin(), std::find(all.begin(), all.end(), step) + 1);
    EXPECT_EQ(f.calls, upTo);
  }
}

TEST(CopyProtocol, MemoryThatRunsOutPastTheRenameLeavesTheFileReplaced) {
  Files f;
  f.outOfMemoryPastRename = true;
  const os::CopyResult r = Copy(f, Destination::Backup);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(r.step, CopyStep::SyncFolder);
  EXPECT_EQ(r.error, ENOMEM);
}

struct Report {
  std::uint64_t done, total;
  CopyPhase phase;
};

// The bar: the writing from 0 to the whole in chunks within their bounds,
// then the reading back up to the whole, then the last look.
TEST(CopyProtocol, ReportsBothPhasesInChunksWithinTheirBounds) {
  Files f;
  f.size = (300u << 20) + 5;
  std::vector<Report> reports;
  ASSERT_TRUE(Copy(f, Destination::Backup, [&](std::uint64_t done, std::uint64_t total, CopyPhase phase) {
    reports.push_back({done, total, phase});
    return true;
  }));
  ASSERT_GE(f.chunks.size(), 5u);
  EXPECT_EQ(f.chunks.front(), os::copy::ChunkSizer::kMin);
  for (std::size_t i = 0; i < f.chunks.size(); ++i) {
    EXPECT_GE(f.chunks[i], os::copy::ChunkSizer::kMin);
    EXPECT_LE(f.chunks[i], os::copy::ChunkSizer::kMax);
    if (i > 0) {
      EXPECT_LE(f.chunks[i], 2 * f.chunks[i - 1]);
    }
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().done, 0u);
  EXPECT_EQ(reports.front().phase, CopyPhase::Writing);
  const auto verifying =
      std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.phase == CopyPhase::Verifying; });
  ASSERT_NE(verifying, reports.end());
  EXPECT_EQ(std::prev(verifying)->done, f.size);
  EXPECT_EQ(reports.back().done, f.size);
  // The last report, and the only one of its phase: the new file in place.
  EXPECT_EQ(reports.back().phase, CopyPhase::Replaced);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.phase == CopyPhase::Replaced; }), 1);
  reports.pop_back();
  for (auto r = reports.begin(); r != reports.end(); ++r) {
    EXPECT_EQ(r->total, f.size);
    if (r != reports.begin() && r != verifying) {
      EXPECT_GE(r->done, std::prev(r)->done);
    }
    if (r >= verifying) {
      EXPECT_EQ(r->phase, CopyPhase::Verifying);
    }
  }
}

// The report that the new file is in place comes between the rename and
// the steps that make it durable, and only after a rename that was made;
// what it returns changes nothing.
TEST(CopyProtocol, TheReplacedReportComesRightAfterTheRename) {
  for (const std::string failAt : {"", "Replace", "MakeReplaceDurable"}) {
    SCOPED_TRACE(failAt);
    Files f;
    f.failAt = failAt;
    std::vector<std::string> callBefore;  // per report of the phase
    const os::CopyResult r = Copy(f, Destination::Backup, [&](std::uint64_t done, std::uint64_t total, CopyPhase phase) {
      if (phase != CopyPhase::Replaced) return true;
      EXPECT_EQ(done, total);
      callBefore.push_back(f.calls.back());
      return false;  // a cancel here can no longer act
    });
    EXPECT_EQ(callBefore, failAt == "Replace" ? std::vector<std::string>{} : std::vector<std::string>{"Replace"});
    EXPECT_EQ(r.ok, failAt.empty());
    EXPECT_EQ(r.refusal, Refusal::None);
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "MakeReplaceDurable"), failAt == "Replace" ? 0 : 1);
  }
}

// 取消 at any report, the last look after the checks included, stops the
// copy before the rename.
TEST(CopyProtocol, ACancelAtAnyReportStopsBeforeTheRename) {
  Files counting;
  int reports = 0;
  ASSERT_TRUE(
      Copy(counting, Destination::Live, [&](std::uint64_t, std::uint64_t, CopyPhase phase) {
        // The report that the new file is in place stops nothing.
        if (phase != CopyPhase::Replaced) ++reports;
        return true;
      }));
  ASSERT_GE(reports, 4);
  for (int at = 1; at <= reports; ++at) {
    SCOPED_TRACE(at);
    Files f;
    int n = 0;
    const os::CopyResult r =
        Copy(f, Destination::Live, [&](std::uint64_t, std::uint64_t, CopyPhase) { return ++n < at; });
    EXPECT_EQ(r.refusal, Refusal::Cancelled);
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "Replace"), 0);
    // The last report comes after the live file's lock, just before the rename.
    if (at == reports) {
      EXPECT_EQ(r.step, CopyStep::Replace);
      EXPECT_EQ(f.calls.back(), "LockDestination");
    }
  }
}

// A writer that opened the source meanwhile is seen after the next chunk.
TEST(CopyProtocol, AWriterOfTheSourceStopsTheCopyAtTheNextReport) {
  Files f;
  f.size = 64u << 20;
  f.sourceWrittenAfter = 2;
  const os::CopyResult r = Copy(f, Destination::Backup);
  EXPECT_EQ(r.refusal, Refusal::SourceChanged);
  EXPECT_EQ(r.step, CopyStep::CheckSource);
  EXPECT_EQ(f.chunks.size(), 2u);
  EXPECT_EQ(f.calls, Calls(kBefore.begin(), kBefore.end() - 1));
}

// A disk that cannot hold the new file refuses the copy before the
// temporary exists, with the amounts for the box.
TEST(CopyProtocol, NoRoomIsToldBeforeTheTemporaryIsMade) {
  Files f;
  f.volume.knowsSpace = true;
  f.volume.available = f.size - 1;
  const os::CopyResult r = Copy(f, Destination::Backup);
  EXPECT_EQ(r.refusal, Refusal::NoRoom);
  EXPECT_EQ(r.step, CopyStep::CheckRoom);
  EXPECT_EQ(r.needed, f.size);
  EXPECT_EQ(r.available, f.size - 1);
  EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "CreateAndLockTemp"), 0);
  EXPECT_EQ(f.calls.back(), "RemoveLeftovers");
}

// A copy of the file replaced, where the volume has no links, needs room
// beside the new file; a second name needs none.
TEST(CopyProtocol, AKeptCopyCountsInTheRoomBeforeTheFirstByte) {
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links);
    Files f;
    f.volume.knowsSpace = true;
    f.volume.hardLinks = links;
    f.volume.available = f.size + f.replacedSize - 1;
    const os::CopyResult r = Copy(f, Destination::Live, {}, "kept.mdb");
    EXPECT_EQ(r.ok, links);
    if (links) {
      EXPECT_TRUE(f.keptWithLinks);
      continue;
    }
    EXPECT_EQ(r.refusal, Refusal::NoRoom);
    EXPECT_EQ(r.needed, f.size + f.replacedSize);
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "CreateAndLockTemp"), 0);
  }
}

// Only where the file system keeps how far a file was written is its size
// set before the data; on FAT the file grows as it is written.
TEST(CopyProtocol, SizeSetFirstOnlyWhereTheFileSystemKeepsTheWrittenLength) {
  for (const bool keeps : {true, false}) {
    SCOPED_TRACE(keeps);
    Files f;
    f.volume.keepsValidLength = keeps;
    ASSERT_TRUE(Copy(f, Destination::Backup).ok);
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "WriteSize"), keeps ? 1 : 0);
    EXPECT_EQ(f.chunks.empty(), false);
  }
}

// A step that waits on another program asks the user again with what was
// shown last: the read-back's end, not the start of the copy.
TEST(CopyProtocol, ACancelWhileAStepWaitsIsHeardWithTheLastAmounts) {
  Files f;
  f.cancelWhileLocking = true;
  std::vector<Report> reports;
  const os::CopyResult r = Copy(f, Destination::Live, [&](std::uint64_t done, std::uint64_t total, CopyPhase phase) {
    reports.push_back({done, total, phase});
    return reports.back().done < total || f.calls.back() != "CheckSource";
  });
  EXPECT_EQ(r.refusal, Refusal::Cancelled);
  EXPECT_EQ(r.step, CopyStep::LockDestination);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().done, f.size);
  EXPECT_EQ(reports.back().phase, CopyPhase::Verifying);
  EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "Replace"), 0);
}

// A fresh name for each try while names are taken; any other failure, no
// random bytes, or kNameTries taken names end the tries. Each system's
// temporaries (POSIX's named and unnamed ones, Windows' one) are made so.
TEST(CopyProtocol, FreshNamesAreTriedWhileTheNameIsTaken) {
  struct Case {
    const char* what;
    std::vector<int> tries;  // each try's error, 0: made
    bool randomWorks;
    bool made;
    std::size_t tried;
  };
  const std::vector<int> allTaken(os::copy::kNameTries + 1, EEXIST);
  const Case cases[] = {
      {"made at once", {0}, true, true, 1},
      {"made after two taken names", {EEXIST, EEXIST, 0}, true, true, 3},
      {"another failure ends the tries", {EACCES, 0}, true, false, 1},
      {"taken, then another failure", {EEXIST, ENOSPC, 0}, true, false, 2},
      {"every name taken", allTaken, true, false, static_cast<std::size_t>(os::copy::kNameTries)},
      {"no random bytes", {0}, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::copy::randomWorks = c.randomWorks;
    std::vector<std::string> suffixes;
    const bool made = os::copy::TryFreshNames([&](const std::string& suffix) {
      suffixes.push_back(suffix);
      os::copy::lastError = c.tries[suffixes.size() - 1];
      return os::copy::lastError == 0;
    });
    os::copy::randomWorks = true;
    os::copy::lastError = EIO;
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(suffixes.size(), c.tried);
    EXPECT_EQ(std::set<std::string>(suffixes.begin(), suffixes.end()).size(), suffixes.size()) << "a name tried twice";
    for (const std::string& suffix : suffixes) {
      EXPECT_TRUE(os::copy::IsTempNameOf("Table1.mdb" + suffix, std::string("Table1.mdb"),
                                         [](const std::string& a, const std::string& b) { return a == b; }))
          << suffix;
    }
  }
}

// What the cleanup takes for a temporary of ours, as each system compares
// names: Windows without regard to case, POSIX as they are. Nothing else
// beside the destination is ever removed.
TEST(CopyProtocol, OnlyOurTemporariesAreLeftovers) {
  const auto exact = [](const std::string& a, const std::string& b) { return a == b; };
  const auto anyCase = [](const std::wstring& a, const std::wstring& b) {
    const auto lower = [](std::wstring s) {
      for (wchar_t& c : s) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
      return s;
    };
    return lower(a) == lower(b);
  };
  struct Case {
    const char* name;
    bool posix, windows;
  };
  const Case cases[] = {
      {"Table1.mdb.0123456789abcdef.tmp", true, true},
      {"TABLE1.MDB.0123456789abcdef.tmp", false, true},  // the same file's name on Windows
      {"Table1.mdb.0123456789ABCDEF.tmp", false, false},  // never a name of ours
      {"Table1.mdb.0123456789abcde.tmp", false, false},
      {"Table1.mdb.0123456789abcdef0.tmp", false, false},
      {"Table1.mdb.0123456789abcdeg.tmp", false, false},
      {"Table1.mdb.0123456789abcdef.tmq", false, false},
      {"Table1.mdb-0123456789abcdef.tmp", false, false},
      {"Table2.mdb.0123456789abcdef.tmp", false, false},
      {"Table1.mdb", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    EXPECT_EQ(os::copy::IsTempNameOf(name, std::string("Table1.mdb"), exact), c.posix);
    EXPECT_EQ(os::copy::IsTempNameOf(std::wstring(name.begin(), name.end()), std::wstring(L"Table1.mdb"), anyCase),
              c.windows);
  }
}

// The read-back's verdict on a block, as both systems take it: a source
// that has shrunk or changed meanwhile is told as that (each system says at
// which step), a disk that does not give back what was written as a
// mismatch.
TEST(CopyProtocol, TheReadBackTellsAChangedSourceFromAMismatch) {
  using os::copy::Found;
  struct Case {
    const char* what;
    std::string disk, source;
    std::size_t want;
    Found found;
  };
  const Case cases[] = {
      {"the same", "abcd", "abcd", 4, Found::Same},
      {"nothing asked", "", "", 0, Found::Same},
      {"a byte differs", "abXd", "abcd", 4, Found::Differs},
      {"the disk gives fewer", "abc", "abcd", 4, Found::Differs},
      {"the source gives fewer", "abcd", "abc", 4, Found::SourceShort},
      {"the source gives fewer, and differs", "xbcd", "abc", 4, Found::SourceShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string disk = c.disk + std::string(8, '\0'), source = c.source + std::string(8, '\0');
    EXPECT_EQ(os::copy::CompareBlock(disk.data(), c.disk.size(), source.data(), c.source.size(), c.want), c.found);
  }
  for (const CopyStep changedAt : {CopyStep::Read, CopyStep::CheckSource}) {
    for (const bool sourceChanged : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "changed " << sourceChanged << " at " << static_cast<int>(changedAt));
      os::copy::Outcome out;
      EXPECT_FALSE(os::copy::ReadBackDiffers(sourceChanged, changedAt, out));
      EXPECT_FALSE(out.result.ok);
      EXPECT_EQ(out.result.refusal, sourceChanged ? Refusal::SourceChanged : Refusal::ReadBackMismatch);
      EXPECT_EQ(out.result.step, sourceChanged ? changedAt : CopyStep::ReadBack);
      EXPECT_FALSE(out.result.replaced);
    }
  }
}

}  // namespace

// The kept file's name where a file system refuses the name itself (a FAT
// driver that takes no spaces or Chinese characters): its letters, digits
// and dots, the rest as single dashes.
TEST(KeptNames, PlainWhereTheNameIsRefused) {
  const struct {
    const char *keepAs, *plain;
  } cases[] = {
      {"Table1（还原前 2026-12-18 10.22.05）.mdb", "Table1-2026-12-18-10.22.05.mdb"},
      {"Table1 (2).mdb", "Table1-2.mdb"},
      {"plain_name.mdb", "plain_name.mdb"},
      {"数据库.mdb", ".mdb"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::copy::PlainName(c.keepAs), c.plain) << c.keepAs;
  EXPECT_EQ(os::copy::KeptName("Table1-2026-12-18-10.22.05.mdb", 2), "Table1-2026-12-18-10.22.05 (2).mdb");
}
