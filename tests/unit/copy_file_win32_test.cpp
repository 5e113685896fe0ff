// What only the Windows engine has (the behaviours both systems have are the
// tables of copy_file_test.cpp): a moment's hold tried again, the temporary
// deleted through its handle, hung calls broken off, the read-back's errors,
// progress and cancel by chunk, long paths, other streams and refused access
// rules.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <winefs.h>
#include <winioctl.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "backup/failure_reason.h"
#include "os/win32/attributes.h"
#include "os/win32/files.h"
#include "os/win32/delete_mark.h"
#include "os/win32/long_path.h"
#include "os/win32/retry.h"
#include "files.h"
#include "hung_call_win32.h"
#include "program_folders.h"

namespace {

namespace fs = std::filesystem;
using os::CopyPhase;
using os::CopyStep;
using os::Refusal;
using testing_support::OtherProgram;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Utf8;
using testing_support::WriteFile;

constexpr std::uint64_t kChunk = 1 << 20;  // the engine's read and write size

os::CopyResult FailedAt(CopyStep step, int error) { return os::CopyResult{false, step, error, Refusal::None}; }

struct Report {
  std::uint64_t done, total;
  CopyPhase phase;
};

class WinCopyTest : public ::testing::Test, protected testing_support::ProgramFolders {
 protected:
  std::string newer = testing_support::RandomBytes(3 * kChunk + 4321, 7);  // several chunks and a tail
  const std::string older = "older file, must survive";

  // The temporaries in a folder: the engine's names end so.
  static std::vector<fs::path> Temporaries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".tmp") found.push_back(e.path());
    }
    return found;
  }
};

// A scanner, the indexer or a sync client holds the file for a moment after
// it was written: the look at the live file before the copy, its lock after
// it, or the rename, is tried again until it lets go. While the live file is
// waited for, the user is told so, the amounts kept.
TEST_F(WinCopyTest, AMomentsHoldOfTheReplacedFilePasses) {
  struct Case {
    const char* what;
    CopyStep heldAt;
    int nth;  // that step's call
    bool toldWaiting;
  };
  const Case cases[] = {
      {"the look before the copy", CopyStep::LockDestination, 1, true},
      {"the lock after the read-back", CopyStep::LockDestination, 2, true},
      {"the rename", CopyStep::Replace, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(backupCopy, newer);
    WriteFile(live, older);
    std::unique_ptr<OtherProgram> other;
    int calls = 0, tries = 0;
    std::vector<Report> waiting;
    Report last{};
    const os::CopyResult result = os::CopyFileReplacing(
        Utf8(backupCopy), Utf8(live),
        [&](CopyStep s) {
          if (s != c.heldAt || ++calls < c.nth) return 0;
          // Taken just before the call: for the rename, the lock was passed.
          if (++tries == 1) other = std::make_unique<OtherProgram>(live, OtherProgram::OpenForWriting, std::chrono::milliseconds(700));
          return 0;
        },
        [&](std::uint64_t done, std::uint64_t total, CopyPhase phase) {
          if (phase == CopyPhase::Waiting) {
            // Before the first report of the copy: nothing done yet.
            waiting.push_back({done, total, phase});
            EXPECT_EQ(done, last.done);
            EXPECT_EQ(total, last.total ? last.total : newer.size());
          } else {
            last = {done, total, phase};
          }
          return true;
        },
        os::Destination::Live);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->ok());
    EXPECT_TRUE(result) << static_cast<int>(result.step) << " " << result.error;
    EXPECT_GT(tries, 1) << "the hold was not seen";
    EXPECT_EQ(!waiting.empty(), c.toldWaiting);
    EXPECT_TRUE(ReadFile(live) == newer);
    EXPECT_TRUE(Temporaries(program).empty());
  }
}

// ---- The temporary, deleted through its own handle -------------------------

// The delete by name after the close is refused (a folder where the user may
// create files but not delete them): a copy that fails or is cancelled at any
// step up to the rename leaves nothing all the same, for the system removes
// the temporary as its handle closes, and the delete by name is not needed.
TEST_F(WinCopyTest, NoTemporaryLeftWhereTheDeleteByNameIsRefused) {
  struct Case {
    const char* what;
    CopyStep at;
    bool cancel;  // else the call fails
  };
  const Case cases[] = {
      {"write fails", CopyStep::Write, false},       {"cancel while writing", CopyStep::Write, true},
      {"flush fails", CopyStep::Flush, false},       {"cancel at the flush", CopyStep::Flush, true},
      {"read-back fails", CopyStep::ReadBack, false}, {"source check fails", CopyStep::CheckSource, false},
      {"rename fails", CopyStep::Replace, false},     {"cancel after the checks", CopyStep::CheckSource, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    bool cancelled = false;
    int deletesByName = 0;
    const os::CopyResult result = os::CopyFileReplacing(
        Utf8(live), Utf8(backupCopy),
        [&](CopyStep s) {
          if (s == CopyStep::RemoveTemp) {
            ++deletesByName;
            return static_cast<int>(ERROR_ACCESS_DENIED);
          }
          if (s != c.at) return 0;
          if (c.cancel) {
            cancelled = true;
            return 0;
          }
          return static_cast<int>(ERROR_IO_DEVICE);
        },
        [&](std::uint64_t, std::uint64_t, CopyPhase) { return !cancelled; });
    EXPECT_FALSE(result);
    EXPECT_EQ(result.refusal == Refusal::Cancelled, c.cancel);
    EXPECT_FALSE(result.replaced);
    EXPECT_TRUE(ReadFile(backupCopy) == older);
    EXPECT_TRUE(Temporaries(backups).empty());
    EXPECT_EQ(deletesByName, 0) << "the temporary was not marked for deletion";
  }
}

// Whether the temporary lent to the fault hook is marked for deletion, as
// its handle says (-1: the handle cannot say).
int DeletePending(os::NativeFile temporary) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(temporary), FileStandardInfo, &standard,
                                    sizeof standard)) {
    return -1;
  }
  return standard.DeletePending ? 1 : 0;
}

// Whether this system's handles tell their file's delete mark: Windows'
// do; Wine's always say "not pending".
bool HandlesTellTheMark(const fs::path& folder) {
  const fs::path probe = folder / "mark probe";
  const HANDLE h = CreateFileW(probe.wstring().c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO mark{TRUE};
  const bool told = SetFileInformationByHandle(h, FileDispositionInfo, &mark, sizeof mark) &&
                    DeletePending(reinterpret_cast<os::NativeFile>(h)) == 1;
  CloseHandle(h);
  return told;
}

// A clear of the delete mark that does not take (a filter or a redirector
// that keeps the file marked): the handle, asked after the clear, says the
// file is still to go, and it is never renamed, for closing it would delete
// the new file under the destination's name; the mark is set again. Wine's
// handle always says "not pending": the fault hook stands for that answer,
// after the real clear. The copy fails, the older file as it was, and the
// mark removes the temporary. An answer that is a moment's hold is asked
// again, with the mark set again meanwhile, and the copy is made. Where the
// handle tells the mark (Windows), it is seen cleared at the answer and set
// again at the next try.
TEST_F(WinCopyTest, AClearOfTheMarkThatDoesNotTakeIsNeverRenamed) {
  const bool told = HandlesTellTheMark(dir.path());
  struct Case {
    const char* what;
    int answer;  // the handle's first word after the clear
    bool ok;
  };
  const Case cases[] = {
      {"still to be deleted", ERROR_DELETE_PENDING, false},
      {"a moment's hold", ERROR_SHARING_VIOLATION, true},
  };
  for (const Case& c : cases) {
    for (const os::Destination kind : {os::Destination::Backup, os::Destination::Live}) {
      const bool restore = kind == os::Destination::Live;
      SCOPED_TRACE(std::string(c.what) + (restore ? ", restore" : ", backup"));
      const fs::path& from = restore ? backupFile : live;
      const fs::path& to = restore ? live : backupCopy;
      WriteFile(from, newer);
      WriteFile(to, older);
      std::vector<CopyStep> after;  // the calls from the rename's on
      std::vector<int> pending;     // the mark as the handle told it at each
      int answers = 0;
      const os::CopyResult result = os::CopyFileReplacing(
          Utf8(from), Utf8(to),
          [&](CopyStep s, os::NativeFile temporary) {
            if (s == CopyStep::Replace || !after.empty()) {
              after.push_back(s);
              pending.push_back(DeletePending(temporary));
            }
            return s == CopyStep::UnmarkTemp && ++answers == 1 ? c.answer : 0;
          },
          {}, kind);
      EXPECT_EQ(static_cast<bool>(result), c.ok) << static_cast<int>(result.step) << " " << result.error;
      EXPECT_TRUE(ReadFile(to) == (c.ok ? newer : older));
      EXPECT_TRUE(ReadFile(from) == newer);
      EXPECT_TRUE(Temporaries(to.parent_path()).empty());
      // The rename asked, the mark cleared, the handle's answer, the mark set again.
      ASSERT_GE(after.size(), 3u);
      EXPECT_EQ(after[0], CopyStep::Replace);
      EXPECT_EQ(after[1], CopyStep::UnmarkTemp);
      EXPECT_EQ(after[2], CopyStep::MarkTemp);
      if (told) {
        EXPECT_EQ(pending[0], 1) << "marked until the rename";
        EXPECT_EQ(pending[1], 0) << "the answer came after a real clear";
      }
      if (!c.ok) {
        EXPECT_FALSE(result.replaced);
        EXPECT_EQ(result.step, CopyStep::Replace);
        EXPECT_EQ(result.error, static_cast<int>(ERROR_DELETE_PENDING));
        // Not a moment's hold: asked once, no rename tried again.
        EXPECT_EQ(after.size(), 3u);
        continue;
      }
      // Tried again, marked again meanwhile, then renamed.
      ASSERT_GE(after.size(), 5u);
      EXPECT_EQ(after[3], CopyStep::Replace);
      EXPECT_EQ(after[4], CopyStep::UnmarkTemp);
      if (told) {
        EXPECT_EQ(pending[3], 1) << "the mark was not set again";
      }
    }
  }
}

// A call on the marked temporary that the file system refuses as access
// denied or as a pending delete is tried once more with the mark lifted,
// then the mark is set again: the copy is made. Refused again, or refused
// for another reason, it fails as before, the older file as it was and
// nothing left.
TEST_F(WinCopyTest, ARefusedCallOnTheMarkedTemporaryIsTriedOnceWithoutTheMark) {
  struct Case {
    const char* what;
    CopyStep step;
    int nth;      // which call of the step is refused
    int error;
    int refusals;  // how many calls in a row, from that one
    bool ok;
    bool older = true;  // a file is replaced
  };
  const int denied = ERROR_ACCESS_DENIED, pending = ERROR_DELETE_PENDING;
  const Case cases[] = {
      {"the size, denied", CopyStep::Write, 1, denied, 1, true},
      {"the size, delete pending", CopyStep::Write, 1, pending, 1, true},
      {"a write, denied", CopyStep::Write, 3, denied, 1, true},
      {"a write, delete pending", CopyStep::Write, 3, pending, 1, true},
      {"the times, denied", CopyStep::SetTimes, 1, denied, 1, true},
      {"the times, delete pending", CopyStep::SetTimes, 1, pending, 1, true},
      {"the access rules, delete pending", CopyStep::KeepPermissions, 1, pending, 1, true},
      {"the flush, denied", CopyStep::Flush, 1, denied, 1, true},
      {"the flush, delete pending", CopyStep::Flush, 1, pending, 1, true},
      {"a write refused again without the mark", CopyStep::Write, 3, denied, 2, false},
      {"the times refused again without the mark", CopyStep::SetTimes, 1, pending, 2, false},
      {"a write that fails otherwise", CopyStep::Write, 3, ERROR_IO_DEVICE, 1, false},
      {"the size, denied, nothing replaced", CopyStep::Write, 1, denied, 1, true, false},
      {"the times, denied, nothing replaced", CopyStep::SetTimes, 1, denied, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(live, newer);
    fs::remove(backupCopy);
    if (c.older) WriteFile(backupCopy, older);
    int seen = 0;
    bool refused = false;
    std::vector<CopyStep> after;  // the calls after the first refusal
    const os::CopyResult result = os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s) {
      if (refused) after.push_back(s);
      if (s != c.step) return 0;
      ++seen;
      const bool refuse = seen >= c.nth && seen < c.nth + c.refusals;
      refused = refused || refuse;
      return refuse ? c.error : 0;
    });
    EXPECT_EQ(static_cast<bool>(result), c.ok) << static_cast<int>(result.step) << " " << result.error;
    EXPECT_TRUE(ReadFile(backupCopy) == (c.ok ? newer : older));
    EXPECT_TRUE(Temporaries(backups).empty());
    if (c.error == ERROR_IO_DEVICE) {
      EXPECT_EQ(result.error, ERROR_IO_DEVICE);
      EXPECT_EQ(std::count(after.begin(), after.end(), CopyStep::UnmarkTemp), 0) << "tried again without the mark";
      continue;
    }
    if (!c.ok) {
      EXPECT_EQ(result.error, c.error);
    }
    // The mark lifted once for the call tried again, and set again after it;
    // the rename lifts it once for each of its tries (a moment's hold on the
    // older file costs one more).
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0], CopyStep::UnmarkTemp);
    EXPECT_EQ(after[1], c.step);
    EXPECT_EQ(after[2], CopyStep::MarkTemp);
    const auto rename = std::find(after.begin(), after.end(), CopyStep::Replace);
    EXPECT_EQ(std::count(after.begin(), rename, CopyStep::UnmarkTemp), 1) << "once for the call";
    if (c.ok) {
      EXPECT_GE(std::count(rename, after.end(), CopyStep::UnmarkTemp), 1);
      EXPECT_EQ(std::count(rename, after.end(), CopyStep::UnmarkTemp),
                std::count(rename, after.end(), CopyStep::Replace))
          << "once for each try of the rename";
    }
  }
}

// The mark lifted for a call and not set again (refused), not lifted at
// all, or never set: a copy that then fails leaves nothing all the same,
// and one whose lift is refused keeps the first refusal as its reason.
TEST_F(WinCopyTest, AMarkNotLiftedOrNotSetAgainLeavesNothing) {
  struct Case {
    const char* what;
    CopyStep refused;  // with ERROR_IO_DEVICE, besides the first write's refusal as denied
    int nth;           // that step's call: the first MarkTemp is the mark at the creation
    bool ok;
  };
  const Case cases[] = {
      {"the mark is not set again", CopyStep::MarkTemp, 2, true},
      {"the lift is refused", CopyStep::UnmarkTemp, 1, false},
      // Nothing to lift: the refused write is not tried again, and the
      // delete by name removes the temporary.
      {"the mark at the creation is refused", CopyStep::MarkTemp, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    for (const bool failLater : {false, true}) {
      SCOPED_TRACE(failLater ? "and the source check fails" : "");
      WriteFile(backupCopy, older);
      int writes = 0, refusals = 0;
      const os::CopyResult result = os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s) {
        if (s == CopyStep::Write && ++writes == 2) return static_cast<int>(ERROR_ACCESS_DENIED);
        if (s == c.refused && ++refusals == c.nth) return static_cast<int>(ERROR_IO_DEVICE);
        if (s == CopyStep::CheckSource && failLater) return static_cast<int>(ERROR_IO_DEVICE);
        return 0;
      });
      EXPECT_EQ(static_cast<bool>(result), c.ok && !failLater);
      if (!c.ok) {
        EXPECT_EQ(result.step, CopyStep::Write);
        EXPECT_EQ(result.error, ERROR_ACCESS_DENIED);
      }
      EXPECT_TRUE(ReadFile(backupCopy) == (c.ok && !failLater ? newer : older));
      EXPECT_TRUE(Temporaries(backups).empty());
    }
  }
}

// A new backup carries the archive bit, also over an older one that had it
// cleared (a backup tool that copies only changed files would skip it
// otherwise), and keeps the older one's hidden attribute.
TEST_F(WinCopyTest, NewBackupHasTheArchiveBit) {
  WriteFile(live, newer);
  WriteFile(backupCopy, older);
  ASSERT_TRUE(SetFileAttributesW(backupCopy.wstring().c_str(), FILE_ATTRIBUTE_HIDDEN));
  const DWORD before = GetFileAttributesW(backupCopy.wstring().c_str());
  ASSERT_TRUE(before & FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  const DWORD after = GetFileAttributesW(backupCopy.wstring().c_str());
  EXPECT_TRUE(after & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(after & FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(ReadFile(backupCopy) == newer);
  SetFileAttributesW(backupCopy.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  if (before & FILE_ATTRIBUTE_ARCHIVE) {
    GTEST_SKIP() << "this file system shows the archive bit on every file (Wine): the older backup's could not be "
                    "cleared; NewFileAttributes.FromTheFileReplaced holds the rule";
  }
}

// ---- Encryption and compression carried over ------------------------------

// The users an encrypted file is encrypted for, by their SIDs; empty where
// the system cannot say. Looked up: Wine's advapi32 has no such call.
std::vector<std::wstring> EncryptedFor(const fs::path& file) {
  using Query = DWORD(WINAPI*)(LPCWSTR, PENCRYPTION_CERTIFICATE_HASH_LIST*);
  using Free = VOID(WINAPI*)(PENCRYPTION_CERTIFICATE_HASH_LIST);
  const HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void (*)()>(GetProcAddress(advapi, "QueryUsersOnEncryptedFile")));
  const auto free = reinterpret_cast<Free>(
      reinterpret_cast<void (*)()>(GetProcAddress(advapi, "FreeEncryptionCertificateHashList")));
  std::vector<std::wstring> users;
  PENCRYPTION_CERTIFICATE_HASH_LIST list = nullptr;
  if (!query || !free || query(file.wstring().c_str(), &list) != ERROR_SUCCESS || !list) return users;
  for (DWORD i = 0; i < list->nCert_Hash; ++i) {
    LPWSTR text = nullptr;
    if (list->pUsers[i]->pUserSid && ConvertSidToStringSidW(list->pUsers[i]->pUserSid, &text)) {
      users.emplace_back(text);
      LocalFree(text);
    }
  }
  free(list);
  std::sort(users.begin(), users.end());
  return users;
}

// An encrypted file replaced: the new one is made with its encryption, for
// the same users, or the copy fails as one that could not be encrypted,
// never as a want of access, the older file as it was and nothing left.
// Under Wine no file can be encrypted and the call is not there: the copy's
// own record of the old file says "encrypted", and the fault hook stands
// for the system's refusals.
TEST_F(WinCopyTest, AnEncryptedFileIsReplacedOnlyByACopyEncryptedForItsUsers) {
  struct Case {
    const char* what;
    int refusal;  // of the first KeepEncryption, 0: the system's own answer
    int tries;    // how many names are tried
  };
  const Case cases[] = {
      {"the system's answer (this older file is not really encrypted)", 0, 1},
      {"refused as no access (EFS off, a share without it)", ERROR_ACCESS_DENIED, 1},
      {"refused as not supported", ERROR_NOT_SUPPORTED, 1},
      {"the name taken: another one", ERROR_FILE_EXISTS, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    int asked = 0;
    const os::FaultHook hook = [&](CopyStep s) {
      if (s != CopyStep::KeepEncryption) return 0;
      return ++asked == 1 ? c.refusal : 0;
    };
    os::copy::Outcome out;
    {
      const os::copy::FilesPtr files = os::copy::NewFiles(hook, os::Destination::Backup, [] { return true; },
                                                          [] { return true; });
      files->to = backupCopy.wstring();
      files->kept.attributes = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_ARCHIVE;
      files->kept.replaced = true;
      EXPECT_FALSE(os::copy::CreateAndLockTemp(*files, out));
    }
    EXPECT_EQ(asked, c.tries);
    EXPECT_EQ(out.result.step, CopyStep::KeepEncryption);
    if (c.refusal && c.refusal != ERROR_FILE_EXISTS) {
      EXPECT_EQ(out.result.error, c.refusal);
    }
    EXPECT_NE(out.result.error, 0);
    EXPECT_EQ(backup::FailureReason(out.result, backup::Job::Backup, Utf8(program), {}),
              backup::FailureReason(FailedAt(CopyStep::KeepEncryption, ERROR_ACCESS_DENIED), backup::Job::Backup,
                                    Utf8(program), {}));
    EXPECT_NE(backup::FailureReason(out.result, backup::Job::Backup, Utf8(program), {}),
              backup::FailureReason(FailedAt(CopyStep::CreateTemp, ERROR_ACCESS_DENIED), backup::Job::Backup,
                                    Utf8(program), {}));
    EXPECT_TRUE(ReadFile(backupCopy) == older);
    EXPECT_TRUE(Temporaries(backups).empty());
  }
}

// Where the volume can (NTFS with EFS, on Windows): an older backup
// encrypted, then replaced, gives an encrypted backup for the same users;
// one compressed gives a compressed one. Wine encrypts and compresses
// nothing (its EncryptFileW says done and does nothing): skipped there,
// saying so.
TEST_F(WinCopyTest, AnEncryptedOrCompressedOlderFileStaysSo) {
  struct Case {
    const char* what;
    DWORD attribute;
  };
  const Case cases[] = {{"encrypted", FILE_ATTRIBUTE_ENCRYPTED}, {"compressed", FILE_ATTRIBUTE_COMPRESSED}};
  std::vector<std::string> notHere;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    const std::wstring name = backupCopy.wstring();
    if (c.attribute == FILE_ATTRIBUTE_ENCRYPTED) {
      EncryptFileW(name.c_str());
    } else {
      const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
      USHORT format = COMPRESSION_FORMAT_DEFAULT;
      DWORD got = 0;
      DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &got, nullptr);
      CloseHandle(h);
    }
    if (!(GetFileAttributesW(name.c_str()) & c.attribute)) {
      notHere.push_back(c.what);
      continue;
    }
    const auto users = EncryptedFor(backupCopy);
    const os::CopyResult result = os::CopyFileReplacing(Utf8(live), Utf8(backupCopy));
    ASSERT_TRUE(result) << static_cast<int>(result.step) << " " << result.error;
    EXPECT_TRUE(GetFileAttributesW(name.c_str()) & c.attribute);
    EXPECT_TRUE(ReadFile(backupCopy) == newer);
    if (c.attribute == FILE_ATTRIBUTE_ENCRYPTED) {
      EXPECT_EQ(EncryptedFor(backupCopy), users) << "other users";
    }
    EXPECT_TRUE(Temporaries(backups).empty());
  }
  if (!notHere.empty()) {
    std::string what;
    for (const std::string& w : notHere) what += (what.empty() ? "" : ", ") + w;
    GTEST_SKIP() << "this volume makes no file " << what
                 << " (Wine has neither EFS nor compression); AnEncryptedFileIsReplacedOnlyByACopyEncryptedForItsUsers "
                    "and NewFileAttributes.FromTheFileReplaced hold the rule";
  }
}

// 取消 breaks off a data or flush call that hangs, and the copy ends as
// cancelled, nothing left; a call after the rename is never broken off, even
// with 取消 pressed all along it: the copy is told as done, not as replaced
// but unconfirmed.
TEST_F(WinCopyTest, CancelBreaksOffOnlyTheCopysOwnDataCalls) {
  struct Case {
    const char* what;
    CopyStep hangsAt;
    bool brokenOff;
  };
  const Case cases[] = {
      {"the flush before the rename", CopyStep::Flush, true},
      {"a write", CopyStep::Write, true},
      {"the flush of the rename", CopyStep::FlushRename, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    bool hanging = false;
    bool hung = false;
    int hangSaid = 0;
    const auto start = std::chrono::steady_clock::now();
    const os::CopyResult result = os::CopyFileReplacing(
        Utf8(live), Utf8(backupCopy),
        [&](CopyStep s) {
          if (s != c.hangsAt || hung) return 0;
          hung = hanging = true;
          hangSaid = HangFor(c.brokenOff ? 20000 : 1500);
          hanging = false;
          return hangSaid;
        },
        // 取消 from the moment the call hangs.
        [&](std::uint64_t, std::uint64_t, CopyPhase) { return !hanging && !(c.brokenOff && hung); });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(hung);
    if (c.brokenOff) {
      EXPECT_EQ(hangSaid, static_cast<int>(ERROR_OPERATION_ABORTED));
      EXPECT_EQ(result.refusal, Refusal::Cancelled);
      EXPECT_LT(took, std::chrono::seconds(15)) << "the hung call was not broken off";
      EXPECT_TRUE(ReadFile(backupCopy) == older);
    } else {
      EXPECT_EQ(hangSaid, 0) << "a call after the rename was broken off";
      EXPECT_TRUE(result) << static_cast<int>(result.step) << " " << result.error;
      EXPECT_TRUE(ReadFile(backupCopy) == newer);
    }
    EXPECT_TRUE(Temporaries(backups).empty());
  }
}

// Only "not found" means that nothing has the destination's name; any other
// error of that first look (a share that answers badly for a moment) is the
// copy's failure, with its cause, and the file there is left alone.
TEST_F(WinCopyTest, OnlyNotFoundMeansNoDestination) {
  struct Case {
    DWORD error;
    bool goesOn;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, true},
      {ERROR_PATH_NOT_FOUND, true},
      {ERROR_NETNAME_DELETED, false},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_SEM_TIMEOUT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    WriteFile(backupCopy, newer);
    WriteFile(live, older);
    int looks = 0;
    const os::CopyResult result = os::CopyFileReplacing(
        Utf8(backupCopy), Utf8(live),
        [&](CopyStep s) { return s == CopyStep::OpenDestination && ++looks == 1 ? static_cast<int>(c.error) : 0; },
        {}, os::Destination::Live);
    EXPECT_EQ(static_cast<bool>(result), c.goesOn);
    if (!c.goesOn) {
      EXPECT_EQ(result.step, CopyStep::OpenDestination);
      EXPECT_EQ(result.error, static_cast<int>(c.error));
      EXPECT_TRUE(ReadFile(live) == older);
    }
    EXPECT_TRUE(Temporaries(program).empty());
  }
}

// While the copy runs, the database program cannot open the source for
// writing (it is told the file is in use), and may still read it.
TEST_F(WinCopyTest, NobodyWritesTheSourceWhileItIsCopied) {
  WriteFile(live, newer);
  WriteFile(backupCopy, older);
  DWORD writeRefusedWith = 0;
  bool readAllowed = false;
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s) {
    if (s != CopyStep::Write || writeRefusedWith) return 0;
    const HANDLE writer = CreateFileW(live.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    writeRefusedWith = writer == INVALID_HANDLE_VALUE ? GetLastError() : 1;
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    const HANDLE reader = CreateFileW(live.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    readAllowed = reader != INVALID_HANDLE_VALUE;
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    return 0;
  }));
  EXPECT_EQ(writeRefusedWith, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(readAllowed);
  EXPECT_TRUE(ReadFile(backupCopy) == newer);
}

// A read error while reading back is the failure of that step.
TEST_F(WinCopyTest, ReadBackErrorIsThatStepsFailure) {
  WriteFile(live, newer);
  WriteFile(backupCopy, older);
  int reads = 0;
  const os::CopyResult result = os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s) {
    return s == CopyStep::ReadBack && ++reads == 3 ? static_cast<int>(ERROR_CRC) : 0;
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(result.step, CopyStep::ReadBack);
  EXPECT_EQ(result.error, static_cast<int>(ERROR_CRC));
  EXPECT_TRUE(ReadFile(backupCopy) == older);
  EXPECT_TRUE(Temporaries(backups).empty());
}

// The reports of a large copy: the writing, then the reading back, each from
// 0 to the whole. The writing in chunks sized by how fast the disk takes
// them (each whole MiB, at most twice the one before, at most 64 MiB); the
// reading back in chunk-sized steps. A call that takes long asks again with
// the amounts shown last: such a repeat is no new step.
TEST_F(WinCopyTest, ReportsAsItWritesAndAsItReadsBack) {
  const std::string big = testing_support::RandomBytes(64 * kChunk + 99, 3);
  WriteFile(live, big);
  std::vector<Report> reports;
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), {}, [&](std::uint64_t done, std::uint64_t total,
                                                                        CopyPhase phase) {
    if (reports.empty() || reports.back().done != done || reports.back().phase != phase) {
      reports.push_back({done, total, phase});
    }
    return true;
  }));
  EXPECT_TRUE(ReadFile(backupCopy) == big);
  for (const CopyPhase phase : {CopyPhase::Writing, CopyPhase::Verifying}) {
    SCOPED_TRACE(static_cast<int>(phase));
    std::vector<std::uint64_t> done;
    for (const Report& r : reports) {
      EXPECT_EQ(r.total, big.size());
      if (r.phase == phase) done.push_back(r.done);
    }
    ASSERT_GE(done.size(), phase == CopyPhase::Writing ? 3u : 66u);
    EXPECT_EQ(done.front(), 0u);
    EXPECT_EQ(done.back(), big.size());
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    for (std::size_t i = 1; i < done.size(); ++i) {
      const std::uint64_t step = done[i] - done[i - 1];
      if (phase == CopyPhase::Verifying) {
        EXPECT_LE(step, kChunk);
        continue;
      }
      EXPECT_LE(step, 64 * kChunk);
      if (done[i] != big.size()) {
        EXPECT_EQ(step % kChunk, 0u) << step;
      }
      if (i > 1) {
        EXPECT_LE(step, 2 * (done[i - 1] - done[i - 2])) << i;
      }
    }
  }
  // Writing first, then verifying, then once the new file in place.
  ASSERT_EQ(reports.back().phase, CopyPhase::Replaced);
  EXPECT_EQ(reports.back().done, big.size());
  const auto firstVerifying = std::find_if(reports.begin(), reports.end(),
                                           [](const Report& r) { return r.phase == CopyPhase::Verifying; });
  EXPECT_TRUE(std::all_of(firstVerifying, std::prev(reports.end()),
                          [](const Report& r) { return r.phase == CopyPhase::Verifying; }));
}

// 取消 in either phase: the engine stops before its next chunk, and the
// older backup and the folder are as they were.
TEST_F(WinCopyTest, CancelEndsTheCopyWithinOneChunk) {
  const std::string big = testing_support::RandomBytes(16 * kChunk, 5);
  for (const CopyPhase phase : {CopyPhase::Writing, CopyPhase::Verifying}) {
    SCOPED_TRACE(static_cast<int>(phase));
    WriteFile(live, big);
    WriteFile(backupCopy, older);
    bool cancelled = false;
    int dataCallsAfter = 0;
    const os::CopyResult result = os::CopyFileReplacing(
        Utf8(live), Utf8(backupCopy),
        [&](CopyStep s) {
          dataCallsAfter += cancelled && (s == CopyStep::Read || s == CopyStep::Write || s == CopyStep::ReadBack);
          return 0;
        },
        [&](std::uint64_t done, std::uint64_t, CopyPhase p) {
          cancelled = cancelled || (p == phase && done >= 3 * kChunk);
          return !cancelled;
        });
    EXPECT_FALSE(result);
    EXPECT_EQ(result.refusal, Refusal::Cancelled);
    EXPECT_EQ(dataCallsAfter, 0);
    EXPECT_TRUE(ReadFile(backupCopy) == older);
    EXPECT_TRUE(Temporaries(backups).empty());
  }
}

// After the rename the destination is the new file: a later failure says so.
// The live file's lock is a restore's step only.
TEST_F(WinCopyTest, FailureAfterTheRenameSaysTheFileIsInPlace) {
  const std::pair<CopyStep, os::Destination> cases[] = {
      {CopyStep::CheckSource, os::Destination::Backup}, {CopyStep::LockDestination, os::Destination::Live},
      {CopyStep::Replace, os::Destination::Backup},     {CopyStep::FlushRename, os::Destination::Backup},
      {CopyStep::CloseTemp, os::Destination::Live},
  };
  for (const auto& [step, kind] : cases) {
    SCOPED_TRACE(static_cast<int>(step));
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    const os::CopyResult result = os::CopyFileReplacing(
        Utf8(live), Utf8(backupCopy), [&](CopyStep s) { return s == step ? static_cast<int>(ERROR_IO_DEVICE) : 0; }, {},
        kind);
    const bool afterRename = step == CopyStep::FlushRename || step == CopyStep::CloseTemp;
    EXPECT_FALSE(result);
    EXPECT_EQ(result.step, step);
    EXPECT_EQ(result.replaced, afterRename);
    EXPECT_TRUE(ReadFile(backupCopy) == (afterRename ? newer : older));
    EXPECT_TRUE(Temporaries(backups).empty());
  }
}

// A share that cannot take the old file's access rules still gets the
// backup, with the folder's rules; other failures of that call still fail.
TEST_F(WinCopyTest, RefusedAccessRulesLeaveTheFoldersRules) {
  const std::pair<int, bool> cases[] = {
      {ERROR_ACCESS_DENIED, true},      {ERROR_INVALID_OWNER, true}, {ERROR_NOT_SUPPORTED, true},
      {ERROR_INVALID_PARAMETER, true},  {ERROR_PRIVILEGE_NOT_HELD, true}, {ERROR_DISK_FULL, false},
      {ERROR_IO_DEVICE, false},
  };
  for (const auto& [error, goesOn] : cases) {
    SCOPED_TRACE(error);
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    int asked = 0;
    const os::CopyResult result = os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s) {
      if (s != CopyStep::KeepPermissions) return 0;
      ++asked;
      return error;
    });
    // Access denied may be the delete mark's doing: tried once more without it.
    EXPECT_EQ(asked, error == ERROR_ACCESS_DENIED ? 2 : 1);
    EXPECT_EQ(static_cast<bool>(result), goesOn);
    EXPECT_TRUE(ReadFile(backupCopy) == (goesOn ? newer : older));
    EXPECT_TRUE(Temporaries(backups).empty());
  }
}

// Only the data is copied: a downloaded backup's mark of the web does not
// come onto the live database.
TEST_F(WinCopyTest, OtherStreamsOfTheSourceStayBehind) {
  WriteFile(backupCopy, newer);
  WriteFile(live, older);
  const std::wstring zone = backupCopy.wstring() + L":Zone.Identifier";
  {
    const HANDLE h = CreateFileW(zone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    const char mark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
    DWORD wrote = 0;
    ::WriteFile(h, mark, sizeof mark - 1, &wrote, nullptr);
    CloseHandle(h);
  }
  // A file system without streams takes the name as a file of its own.
  WIN32_FIND_STREAM_DATA stream{};
  int streams = 0;
  const HANDLE find = FindFirstStreamW(backupCopy.wstring().c_str(), FindStreamInfoStandard, &stream, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do ++streams;
    while (FindNextStreamW(find, &stream));
    FindClose(find);
  }
  if (streams < 2 || fs::exists(backups / "Table1.mdb:Zone.Identifier")) {
    GTEST_SKIP() << "no alternate data streams here (" << streams << " stream(s) listed)";
  }
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(backupCopy), Utf8(live)));
  EXPECT_TRUE(ReadFile(live) == newer);
  const HANDLE copied = CreateFileW((live.wstring() + L":Zone.Identifier").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(copied, INVALID_HANDLE_VALUE);
  if (copied != INVALID_HANDLE_VALUE) CloseHandle(copied);
}

// An older file with the read-only attribute cannot be replaced, as the
// system's own copy cannot replace it: refused for that reason, before
// anything is written, the file as it was.
TEST_F(WinCopyTest, ReadOnlyOlderFileIsRefusedAsSuch) {
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "live file" : "older backup");
    const fs::path& from = restore ? backupCopy : live;
    const fs::path& to = restore ? live : backupCopy;
    WriteFile(from, newer);
    WriteFile(to, older);
    ASSERT_TRUE(SetFileAttributesW(to.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    int writes = 0;
    const os::CopyResult result = os::CopyFileReplacing(
        Utf8(from), Utf8(to),
        [&](CopyStep s) {
          writes += s == CopyStep::Write;
          return 0;
        },
        {}, restore ? os::Destination::Live : os::Destination::Backup);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.refusal, Refusal::ReadOnly);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(ReadFile(to) == older);
    EXPECT_NE(GetFileAttributesW(to.wstring().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(Temporaries(to.parent_path()).empty());
    SetFileAttributesW(to.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// ---- A moment's hold: the rule, on a clock of the test's own ---------------

struct TestClock {
  ULONGLONG now = 0;
  std::vector<DWORD> pauses;
  os::RetryClock Clock() {
    return {[this] { return now; },
            [this](DWORD ms) {
              pauses.push_back(ms);
              now += ms;
            }};
  }
};

// Refused with `error` for the first `refusals` tries, then done.
struct Attempts {
  DWORD error;
  int refusals;
  int tries = 0;
  BOOL operator()() {
    if (++tries > refusals) return TRUE;
    SetLastError(error);
    return FALSE;
  }
};

// Which form of the delete mark is tried, in which order, and what follows
// a refusal: the POSIX form first (Windows 10 1709 and later), the plain
// one after any refusal of it; a POSIX form refused as unknown (Wine, older
// systems) is not asked again on that file; a clear takes the form that set
// the mark first, then the other one.
TEST(DeleteMark, FormsTriedInOrder) {
  using os::win32::DeleteMark;
  using os::win32::MarkForm;
  struct Try {
    MarkForm form;
    bool on;
    bool operator==(const Try& o) const { return form == o.form && on == o.on; }
  };
  constexpr MarkForm P = MarkForm::Posix, N = MarkForm::Plain;
  struct Case {
    const char* what;
    std::vector<std::pair<Try, DWORD>> answers;  // the system's answer to each try, in order
    bool clear;                                   // a set, then a clear (the tries after the set's)
    bool ok;                                      // of the last operation
    std::optional<MarkForm> on;                   // afterwards
  };
  const DWORD unknown = ERROR_INVALID_PARAMETER, denied = ERROR_ACCESS_DENIED;
  const Case cases[] = {
      {"set: the POSIX form takes", {{{P, true}, 0}}, false, true, P},
      {"set: the POSIX form unknown, the plain one takes", {{{P, true}, unknown}, {{N, true}, 0}}, false, true, N},
      {"set: the POSIX form refused once, the plain one takes", {{{P, true}, denied}, {{N, true}, 0}}, false, true, N},
      {"set: neither takes", {{{P, true}, unknown}, {{N, true}, denied}}, false, false, std::nullopt},
      {"clear a POSIX mark", {{{P, true}, 0}, {{P, false}, 0}}, true, true, std::nullopt},
      {"clear a plain mark", {{{P, true}, unknown}, {{N, true}, 0}, {{N, false}, 0}}, true, true, std::nullopt},
      {"clear a POSIX mark: refused, the plain clear takes",
       {{{P, true}, 0}, {{P, false}, denied}, {{N, false}, 0}},
       true,
       true,
       std::nullopt},
      {"clear a plain mark: refused, the POSIX clear (known here) takes",
       {{{P, true}, denied}, {{N, true}, 0}, {{N, false}, denied}, {{P, false}, 0}},
       true,
       true,
       std::nullopt},
      {"clear a plain mark: refused, the POSIX form unknown here is not asked",
       {{{P, true}, unknown}, {{N, true}, 0}, {{N, false}, denied}},
       true,
       false,
       N},
      {"clear with nothing set: nothing tried", {{{P, true}, unknown}, {{N, true}, denied}}, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t next = 0;
    std::vector<Try> tried;
    const os::win32::MarkAttempt attempt = [&](MarkForm form, bool on) -> DWORD {
      tried.push_back({form, on});
      return next < c.answers.size() ? c.answers[next++].second : ERROR_GEN_FAILURE;
    };
    DeleteMark mark;
    bool ok = mark.Set(attempt);
    if (c.clear) ok = mark.Clear(attempt);
    std::vector<Try> expected;
    for (const auto& [t, answer] : c.answers) expected.push_back(t);
    EXPECT_TRUE(tried == expected);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(mark.form(), c.on);
  }
  // Refused as unknown once, the POSIX form is not asked again on that file.
  DeleteMark mark;
  std::vector<MarkForm> forms;
  const os::win32::MarkAttempt wine = [&](MarkForm form, bool) -> DWORD {
    forms.push_back(form);
    return form == MarkForm::Posix ? ERROR_INVALID_PARAMETER : 0;
  };
  ASSERT_TRUE(mark.Set(wine) && mark.Clear(wine) && mark.Set(wine));
  EXPECT_EQ(forms, (std::vector<MarkForm>{P, N, N, N}));
}

// What a new file is made with, from the attributes of the file it replaces
// (or, where none is, the source's): the archive bit always; hidden, system
// and not-indexed kept; EFS encryption carried over from the file replaced
// as the new one is made, and compression set before the first byte, only
// from a file replaced. Neither exists
// under Wine: this table is what holds them.
TEST(NewFileAttributes, FromTheFileReplaced) {
  using os::win32::NewFileAttributes;
  constexpr DWORD A = FILE_ATTRIBUTE_ARCHIVE, H = FILE_ATTRIBUTE_HIDDEN, S = FILE_ATTRIBUTE_SYSTEM,
                  I = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, E = FILE_ATTRIBUTE_ENCRYPTED,
                  C = FILE_ATTRIBUTE_COMPRESSED, R = FILE_ATTRIBUTE_READONLY, N = FILE_ATTRIBUTE_NORMAL;
  struct Case {
    const char* what;
    DWORD old;
    bool replaced;
    NewFileAttributes made;
  };
  const Case cases[] = {
      {"an older file with the archive bit cleared", N, true, {false, false, A}},
      {"an older file with it set", A, true, {false, false, A}},
      {"hidden, system, not indexed kept", H | S | I, true, {false, false, H | S | I | A}},
      {"never read-only", R | A, true, {false, false, A}},
      {"an encrypted older file", E | A, true, {true, false, A}},
      {"a compressed older file", C | H, true, {false, true, H | A}},
      {"encrypted and shown compressed: encryption only", E | C, true, {true, false, A}},
      {"an encrypted source, nothing replaced", E | H, false, {false, false, H | A}},
      {"a compressed source, nothing replaced", C, false, {false, false, A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NewFileAttributes made = os::win32::NewFileAttributesOf(c.old, c.replaced);
    EXPECT_EQ(made.encrypt, c.made.encrypt);
    EXPECT_EQ(made.compress, c.made.compress);
    EXPECT_EQ(made.withTimes, c.made.withTimes);
  }
}

TEST(RetryWhileHeld, TriesAgainWhileAPassingHoldLasts) {
  struct Case {
    const char* what;
    DWORD error;
    int refusals;
    bool done;
    int tries;
  };
  const Case cases[] = {
      {"sharing violation, three times", ERROR_SHARING_VIOLATION, 3, true, 4},
      {"access denied, once", ERROR_ACCESS_DENIED, 1, true, 2},
      {"lock violation, six times", ERROR_LOCK_VIOLATION, 6, true, 7},
      {"no refusal", ERROR_SHARING_VIOLATION, 0, true, 1},
      {"disk full: not a hold", ERROR_DISK_FULL, 1, false, 1},
      {"file not found: not a hold", ERROR_FILE_NOT_FOUND, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClock clock;
    Attempts attempt{c.error, c.refusals};
    const BOOL done = os::RetryWhileHeld(std::ref(attempt), {}, clock.Clock());
    EXPECT_EQ(done != FALSE, c.done);
    EXPECT_EQ(attempt.tries, c.tries);
    EXPECT_EQ(clock.pauses.size(), static_cast<std::size_t>(c.tries - 1));
    if (!c.done) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

// A hold that does not pass: tried for about two seconds, with pauses that
// grow from a few milliseconds, and then the refusal counts as it was.
TEST(RetryWhileHeld, GivesUpAfterAboutTwoSeconds) {
  TestClock clock;
  Attempts attempt{ERROR_SHARING_VIOLATION, 1000};
  EXPECT_FALSE(os::RetryWhileHeld(std::ref(attempt), {}, clock.Clock()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_GE(clock.now, 1900u);
  EXPECT_LE(clock.now, 2000u);
  ASSERT_GE(clock.pauses.size(), 4u);
  EXPECT_LE(clock.pauses.front(), 20u);
  for (std::size_t i = 1; i + 1 < clock.pauses.size(); ++i) EXPECT_GE(clock.pauses[i], clock.pauses[i - 1]);
  EXPECT_LE(*std::max_element(clock.pauses.begin(), clock.pauses.end()), 500u);
  EXPECT_LT(attempt.tries, 20);
}

// 取消 between the tries stops them, the refusal kept.
TEST(RetryWhileHeld, StopsWhenToldTo) {
  TestClock clock;
  Attempts attempt{ERROR_SHARING_VIOLATION, 1000};
  int asked = 0;
  EXPECT_FALSE(os::RetryWhileHeld(std::ref(attempt), [&] { return ++asked < 3; }, clock.Clock()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(attempt.tries, 3);
  EXPECT_EQ(clock.pauses.size(), 2u);
}

// ---- Long paths ----------------------------------------------------------

std::wstring CurrentFolder() {
  std::wstring cwd(GetCurrentDirectoryW(0, nullptr), L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  if (!cwd.empty() && cwd.back() != L'\\') cwd += L'\\';
  return cwd;
}

TEST(SystemPath, FullPathWithThePrefixOnceLong) {
  const std::wstring deep(300, L'd');
  // Just short enough: the temporary beside it (21 more) still below MAX_PATH.
  const std::wstring fits = L"C:\\" + std::wstring(MAX_PATH - 21 - 1 - 3, L'f');
  const std::wstring reaches = fits + L"g";
  const std::wstring cwd = CurrentFolder();
  struct Case {
    std::wstring in, out;
  };
  const Case cases[] = {
      {L"C:\\db\\Table1.mdb", L"C:\\db\\Table1.mdb"},
      {L"C:/db/sub/../Table1.mdb", L"C:\\db\\Table1.mdb"},
      {L"Table1.mdb", cwd + L"Table1.mdb"},
      {L"sub\\..\\Table1.mdb", cwd + L"Table1.mdb"},
      {fits, fits},
      {reaches, L"\\\\?\\" + reaches},
      {L"C:\\" + deep + L"\\Table1.mdb", L"\\\\?\\C:\\" + deep + L"\\Table1.mdb"},
      {L"C:/" + deep + L"/x/../Table1.mdb", L"\\\\?\\C:\\" + deep + L"\\Table1.mdb"},
      {L"\\\\server\\share\\Table1.mdb", L"\\\\server\\share\\Table1.mdb"},
      {L"\\\\server\\share\\" + deep + L"\\Table1.mdb", L"\\\\?\\UNC\\server\\share\\" + deep + L"\\Table1.mdb"},
      {L"//server/share/" + deep + L"/Table1.mdb", L"\\\\?\\UNC\\server\\share\\" + deep + L"\\Table1.mdb"},
      {L"\\\\?\\C:\\" + deep + L"\\Table1.mdb", L"\\\\?\\C:\\" + deep + L"\\Table1.mdb"},
      {L"\\\\?\\C:\\db\\Table1.mdb", L"\\\\?\\C:\\db\\Table1.mdb"},
      {L"\\\\?\\UNC\\server\\share\\Table1.mdb", L"\\\\?\\UNC\\server\\share\\Table1.mdb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::SystemPath(c.in), c.out) << Utf8(fs::path(c.in));
  }
}

// A folder whose path is 300 characters long, made and listed through the
// prefix, as Windows needs for it.
class LongFolder : public ::testing::Test {
 protected:
  TempDir dir;
  std::wstring folder;

  void SetUp() override {
    folder = L"\\\\?\\" + fs::absolute(dir.path()).wstring();
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    while (folder.size() - 4 < 300) {
      folder += L"\\" + std::wstring(std::min<std::size_t>(60, 300 - (folder.size() - 4)), L'长');
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
          << GetLastError();
    }
  }
  std::string Plain(const std::wstring& name) const { return Utf8(fs::path(folder.substr(4) + L"\\" + name)); }
  void Put(const std::wstring& name, const std::string& content) const {
    const HANDLE h = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
    CloseHandle(h);
  }
  std::string Get(const std::wstring& name) const {
    const HANDLE h = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(missing)";
    std::string content(1 << 16, '\0');
    DWORD got = 0;
    ::ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
    CloseHandle(h);
    content.resize(got);
    return content;
  }
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(LongFolder, BackupAndRestoreThroughIt) {
  const fs::path live = dir.path() / "Table1.mdb";
  WriteFile(live, "live database");
  Put(L"Table1.mdb", "older backup");
  ASSERT_GE(Plain(L"Table1.mdb").size(), 300u);
  // The backup, with the path as the user types it.
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Plain(L"Table1.mdb")));
  EXPECT_EQ(Get(L"Table1.mdb"), "live database");
  // The restore from there.
  Put(L"Table1.mdb", "the backup");
  ASSERT_TRUE(os::CopyFileReplacing(Plain(L"Table1.mdb"), Utf8(live)));
  EXPECT_EQ(ReadFile(live), "the backup");
  EXPECT_EQ(Names(), std::vector<std::wstring>{L"Table1.mdb"});
}

}  // namespace
