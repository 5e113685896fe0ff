// Whatever the user types: one table of folder texts for the backup (Edit1)
// and source texts for the restore (Edit2, answered Yes). Each row says what
// the user sees on each system and is checked: no hang, the older file and
// the live database as they were unless the box says the copy was made, then
// the copy exactly where the text names it, and no stray file anywhere.
#include <atomic>
#include <tuple>
#include <cerrno>
#include <cstring>

#include "backup/operations.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>

#include "long_path_win32.h"
#include "os/win32/text.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rel {
namespace {

constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

enum class Op { BackUp, Restore };
enum class Expect { Success, Failure, AskFolder, AskFile };

Seen AsSeen(Expect e) {
  switch (e) {
    case Expect::Success: return Seen::Success;
    case Expect::Failure: return Seen::Failure;
    case Expect::AskFolder: return Seen::AskFolder;
    case Expect::AskFile: return Seen::AskFile;
  }
  return Seen::Other;
}

// A long path shown by its ends.
std::string Short(const std::string& rel) {
  if (rel.size() <= 60) return rel;
  return rel.substr(0, rel.find('/')) + "/…/" + rel.substr(rel.rfind('/') + 1);
}

// The test's folder for one row:
//   程序/Table1.mdb                 the live database
//   备份/Table1.mdb                 an older backup
//   备份/Table1 2026-12-01.mdb      a backup to restore
//   cwd/                            the current folder while the row runs
struct Env {
  testing_support::TempDir dir;
  const fs::path& root = dir.path();
  std::vector<std::function<void()>> undo;  // after the row, last first
  std::string skip;                         // why the row could not be set up
  std::string how;                          // how the setup did it, for the note
  std::vector<std::string> unmade;          // what the row needs and did not get: the row fails

  Env() {
    for (const char* folder : {"程序", "备份", "cwd"}) fs::create_directories(Path(folder));
    WriteFile(Path("程序/Table1.mdb"), Live());
    WriteFile(Path("备份/Table1.mdb"), Older());
    WriteFile(Path("备份/Table1 2026-12-01.mdb"), Bytes(90000, 23));
  }
  ~Env() { Clean(); }
  static std::string Live() { return Bytes(70000, 21); }
  static std::string Older() { return "older backup " + Bytes(5000, 22); }

  fs::path Path(const std::string& rel) const { return (root / FromUtf8(rel)).make_preferred(); }
  // The full path as the user would type it.
  std::string Abs(const std::string& rel) const { return Utf8(Path(rel)); }
  std::string Folder(const std::string& rel) const { return Abs(rel) + app::Separator(); }

  // A folder of that name, past 260 characters too (on Windows through the
  // \\?\ form, as a test program without longPathAware must).
  void MakeFolder(const std::string& rel) {
#ifdef _WIN32
    if (!testing_support::MakeLongFolders(Path(rel))) {
      unmade.push_back("the folder " + Short(rel) + " could not be made: error " + std::to_string(GetLastError()));
    }
#else
    std::error_code ec;
    fs::create_directories(Path(rel), ec);
    if (ec || !fs::is_directory(Path(rel), ec)) {
      unmade.push_back("the folder " + Short(rel) + " could not be made: " + (ec ? ec.message() : "not a folder"));
    }
#endif
  }
  void MakeFile(const std::string& rel, const std::string& content) {
#ifdef _WIN32
    if (!testing_support::WriteLongFile(Path(rel), content)) {
      unmade.push_back("the file " + Short(rel) + " could not be made: error " + std::to_string(GetLastError()));
    }
#else
    WriteFile(Path(rel), content);
    std::error_code ec;
    if (fs::file_size(Path(rel), ec) != content.size() || ec) {
      unmade.push_back("the file " + Short(rel) + " could not be made");
    }
#endif
  }
  void Release() {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
    undo.clear();
  }
  // Everything the row made gone, the test's folder too; false where
  // something is left.
  bool Clean() {
    Release();
    RemoveTree(root);
#ifdef _WIN32
    return !testing_support::LongPathExists(root);
#else
    struct stat st;
    return ::lstat(root.c_str(), &st) != 0 && errno == ENOENT;
#endif
  }

  // Makes a folder refuse new files, as a read-only share or medium would.
  void ReadOnlyFolder(const std::string& rel) {
    const fs::path p = Path(rel);
#ifdef _WIN32
    const std::wstring w = p.wstring();
    if (!SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY)) {
      skip = "SetFileAttributesW failed: " + std::to_string(GetLastError());
      return;
    }
    // Windows keeps the attribute on a folder without enforcing it; say
    // whether it was even kept.
    const DWORD kept = GetFileAttributesW(w.c_str());
    how = std::string("FILE_ATTRIBUTE_READONLY on the folder, ") +
          (kept != INVALID_FILE_ATTRIBUTES && (kept & FILE_ATTRIBUTE_READONLY) ? "kept" : "not kept by the system");
    undo.push_back([w] { SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL); });
#else
    if (::geteuid() != 0) {
      fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      how = "no write permission";
      undo.push_back([p] { fs::permissions(p, fs::perms::owner_write, fs::perm_options::add); });
      return;
    }
    // Root writes through permission bits: a read-only bind mount, or the
    // immutable flag, stops it.
    const std::string path = Utf8(p);
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
        how = "read-only bind mount";
        undo.push_back([path] { ::umount2(path.c_str(), MNT_DETACH); });
        return;
      }
      ::umount2(path.c_str(), MNT_DETACH);
    }
    const std::string mountError = std::strerror(errno);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      const int immutable = flags | FS_IMMUTABLE_FL;
      if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) == 0) {
        how = "immutable flag (chattr +i)";
        undo.push_back([fd, flags] {
          int f = flags;
          ::ioctl(fd, FS_IOC_SETFLAGS, &f);
          ::close(fd);
        });
        return;
      }
    }
    if (fd >= 0) ::close(fd);
    skip = "skipped: as root, permission bits do not stop writes, and neither a read-only bind mount (" +
           mountError + ") nor the immutable flag (" + std::strerror(errno) + ") could be set";
#endif
  }

  void ReadOnlyFile(const std::string& rel) {
    const fs::path p = Path(rel);
#ifdef _WIN32
    const std::wstring w = p.wstring();
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY);
    how = "FILE_ATTRIBUTE_READONLY";
    undo.push_back([w] { SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL); });
#else
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    how = "mode 0444";
#endif
  }
};

struct Row {
  std::string name;
  Op op;
  // Makes what the row needs; returns the text in the box.
  std::function<std::string(Env&)> text;
  Expect onLinux, onWindows;
  // Where a successful copy must be, relative to the test's folder: the
  // folder of the backup, or the file the restore read. "" where no success
  // is expected.
  std::string whereLinux, whereWindows;
  std::string note{};
  std::string hold{};                    // a file another process holds meanwhile
  std::function<void(Env&)> unblock{};  // what frees a call that hangs
  // Where Wine does otherwise than Windows: what it does, and where.
  std::optional<std::pair<Expect, std::string>> underWine{};
};

// The rows. Texts are built from the test's folder so that they are full
// paths unless the row is about a relative one.
std::vector<Row> Rows() {
  using E = Expect;
  const std::string sep = app::Separator();
  auto fixed = [](std::string t) { return [t](Env&) { return t; }; };
  auto folder = [](std::string rel, bool make = true) {
    return [rel, make](Env& e) {
      if (make) e.MakeFolder(rel);
      return e.Abs(rel);
    };
  };
  // A name that is a device on Windows and an ordinary one on Linux: Linux
  // gets a real folder or file of that name, Windows cannot have one.
  auto linuxFolder = [](std::string rel, std::string typed) {
    return [rel, typed](Env& e) {
      if (!kWindows) e.MakeFolder(rel);
      return typed;
    };
  };
  auto linuxFile = [](std::string rel, std::string typed) {
    return [rel, typed](Env& e) {
      if (!kWindows) e.MakeFile(rel, Bytes(4321, 31));
      return typed;
    };
  };
  std::string longRel = "长路径";
  while (longRel.size() < 300) longRel += "/" + std::string(40, 'x') + std::to_string(longRel.size());

  std::vector<Row> rows = {
      // ---- Backup: the folder text ----
      {"empty", Op::BackUp, fixed(""), E::AskFolder, E::AskFolder, "", "", ""},
      {"blank (spaces and a tab)", Op::BackUp, fixed("  \t "), E::AskFolder, E::AskFolder, "", "", ""},
      {"relative folder", Op::BackUp,
       [](Env& e) {
         e.MakeFolder("cwd/相对 备份");
         return std::string("相对 备份");
       },
       E::Success, E::Success, "cwd/相对 备份", "cwd/相对 备份",
       "taken relative to the current folder, not the program's"},
      {"relative folder with ..", Op::BackUp, fixed(std::string("..") + sep + "备份"), E::Success, E::Success,
       "备份", "备份", "replaces the older backup there"},
      {"missing folder", Op::BackUp, folder("不存在", false), E::Failure, E::Failure, "", "", ""},
      {"a file where a folder is expected", Op::BackUp, [](Env& e) { return e.Abs("备份/Table1 2026-12-01.mdb"); },
       E::Failure, E::Failure, "", "", ""},
      {"read-only folder", Op::BackUp,
       [](Env& e) {
         e.ReadOnlyFolder("备份");
         return e.Folder("备份");
       },
       E::Failure, E::Success, "", "备份", "Windows does not enforce a folder's read-only attribute"},
      {"older backup is a read-only file", Op::BackUp,
       [](Env& e) {
         e.ReadOnlyFile("备份/Table1.mdb");
         return e.Folder("备份");
       },
       E::Success, E::Failure, "备份", "",
       "Windows refuses to replace a read-only file; the program says so before copying, under Wine too"},
      {"UNC path to nowhere", Op::BackUp, fixed("\\\\nosuchserver\\share\\"), E::Failure, E::Failure, "", "",
       "on Linux an odd relative name"},
      {"device name NUL", Op::BackUp, linuxFolder("cwd/NUL", "NUL"), E::Success, E::Failure, "cwd/NUL", "",
       "an ordinary name on Linux"},
      {"device name CON", Op::BackUp, linuxFolder("cwd/CON", "CON"), E::Success, E::Failure, "cwd/CON", "", ""},
      {"device name COM1", Op::BackUp, linuxFolder("cwd/COM1", "COM1"), E::Success, E::Failure, "cwd/COM1", "", ""},
      {"device name LPT1", Op::BackUp, linuxFolder("cwd/LPT1", "LPT1"), E::Success, E::Failure, "cwd/LPT1", "", ""},
      {"device name with extension NUL.txt", Op::BackUp, linuxFolder("cwd/NUL.txt", "NUL.txt"), E::Success,
       E::Failure, "cwd/NUL.txt", "", ""},
      {"device name with extension CON.txt", Op::BackUp, linuxFolder("cwd/CON.txt", "CON.txt"), E::Success,
       E::Failure, "cwd/CON.txt", "", ""},
      {"full path ending in NUL", Op::BackUp,
       [](Env& e) {
         if (!kWindows) e.MakeFolder("NUL");
         return e.Folder("NUL");
       },
       E::Success, E::Failure, "NUL", "", ""},
      {"full path ending in COM1.txt", Op::BackUp,
       [](Env& e) {
         if (!kWindows) e.MakeFolder("COM1.txt");
         return e.Abs("COM1.txt");
       },
       E::Success, E::Failure, "COM1.txt", "", ""},
      {"device namespace \\\\.\\NUL\\", Op::BackUp, fixed("\\\\.\\NUL\\"), E::Failure, E::Failure, "", "", ""},
      {"path longer than 260 characters", Op::BackUp, folder(longRel), E::Success, E::Success, longRel, longRel,
       ""},
      {"path of 5000 characters", Op::BackUp,
       [sep](Env& e) { return e.Abs("备份") + sep + std::string(5000, 'y'); }, E::Failure, E::Failure, "", "", ""},
      {"trailing dot", Op::BackUp, [](Env& e) { return e.Abs("备份") + "."; }, E::Failure, E::Success, "", "备份",
       "Windows drops the single trailing dot of a folder name"},
      {"trailing space", Op::BackUp, [](Env& e) { return e.Abs("备份") + " "; }, E::Success, E::Success, "备份",
       "备份", "blanks around a typed path are taken off"},
      {"blanks around (space, tab, line break)", Op::BackUp, [](Env& e) { return " \t" + e.Abs("备份") + "\r\n"; },
       E::Success, E::Success, "备份", "备份", "as pasted from a document or a chat"},
      {"forward slashes", Op::BackUp,
       [](Env& e) {
         std::string t = e.Abs("备份");
         std::replace(t.begin(), t.end(), '\\', '/');
         return t;
       },
       E::Success, E::Success, "备份", "备份", ""},
      {"in double quotes", Op::BackUp, [](Env& e) { return "\"" + e.Abs("备份") + "\""; }, E::Success, E::Success,
       "备份", "备份",
       "as a path copied with its quotes: Windows takes the quotes off, Linux where the path without them is there"},
      {"in double quotes, spaces around", Op::BackUp, [](Env& e) { return "  \"" + e.Abs("备份") + "\" "; },
       E::Success, E::Success, "备份", "备份", ""},
      {"a quote at one end only", Op::BackUp, [](Env& e) { return "\"" + e.Abs("备份"); }, E::Failure, E::Failure,
       "", "", ""},
      {"wildcard *", Op::BackUp, [](Env& e) { return e.Abs("备*"); }, E::Failure, E::Failure, "", "",
       "never expanded"},
      {"wildcard ? (a folder of that very name on Linux)", Op::BackUp,
       [](Env& e) {
         if (!kWindows) e.MakeFolder("备?");
         return e.Abs("备?");
       },
       E::Success, E::Failure, "备?", "", ""},
      {"Chinese", Op::BackUp, folder("中文 备份 目录"), E::Success, E::Success, "中文 备份 目录",
       "中文 备份 目录", ""},
      {"emoji", Op::BackUp, folder("备份 \U0001F4BE"), E::Success, E::Success, "备份 \U0001F4BE",
       "备份 \U0001F4BE", ""},
      {"name ending in 乗, no separator", Op::BackUp, folder("备份乗"), E::Success, E::Success, "备份乗",
       "备份乗", "乗 ends in 0x5C in some code pages"},
      {"live database is a folder", Op::BackUp,
       [](Env& e) {
         fs::remove(e.Path("程序/Table1.mdb"));
         e.MakeFolder("程序/Table1.mdb");
         return e.Folder("备份");
       },
       E::Failure, E::Failure, "", "", ""},
      {"live database locked by another process", Op::BackUp, [](Env& e) { return e.Folder("备份"); }, E::Failure,
       E::Failure, "", "", "Windows: held without sharing; Linux: open for writing, so no read lease",
       "程序/Table1.mdb"},
      {"older backup locked by another process", Op::BackUp, [](Env& e) { return e.Folder("备份"); }, E::Success,
       E::Failure, "备份", "", "Windows: held without sharing; Linux: flock, which is advisory", "备份/Table1.mdb"},

      // ---- Restore: the source text, answered Yes ----
      {"empty", Op::Restore, fixed(""), E::AskFile, E::AskFile, "", "", ""},
      {"blank (spaces)", Op::Restore, fixed("   "), E::Failure, E::Failure, "", "",
       "only an empty text asks for a file"},
      {"relative file", Op::Restore,
       [](Env& e) {
         e.MakeFile("cwd/相对 档案.mdb", Bytes(1234, 32));
         return std::string("相对 档案.mdb");
       },
       E::Success, E::Success, "cwd/相对 档案.mdb", "cwd/相对 档案.mdb",
       "taken relative to the current folder"},
      {"missing file", Op::Restore, [](Env& e) { return e.Abs("备份/不存在.mdb"); }, E::Failure, E::Failure, "",
       "", ""},
      {"missing folder", Op::Restore, [](Env& e) { return e.Abs("不存在/Table1.mdb"); }, E::Failure, E::Failure,
       "", "", ""},
      {"a file where a folder is expected", Op::Restore,
       [](Env& e) { return e.Abs("备份/Table1 2026-12-01.mdb/Table1.mdb"); }, E::Failure, E::Failure, "", "", ""},
      {"source in a read-only folder", Op::Restore,
       [](Env& e) {
         e.ReadOnlyFolder("备份");
         return e.Abs("备份/Table1 2026-12-01.mdb");
       },
       E::Success, E::Success, "备份/Table1 2026-12-01.mdb", "备份/Table1 2026-12-01.mdb",
       "reading needs no write access"},
      {"program folder read-only", Op::Restore,
       [](Env& e) {
         e.ReadOnlyFolder("程序");
         return e.Abs("备份/Table1 2026-12-01.mdb");
       },
       E::Failure, E::Success, "", "备份/Table1 2026-12-01.mdb",
       "Windows does not enforce a folder's read-only attribute"},
      {"live database is a read-only file", Op::Restore,
       [](Env& e) {
         e.ReadOnlyFile("程序/Table1.mdb");
         return e.Abs("备份/Table1 2026-12-01.mdb");
       },
       E::Success, E::Failure, "备份/Table1 2026-12-01.mdb", "",
       "Windows refuses to replace a read-only file; the program says so before copying, under Wine too"},
      {"UNC path to nowhere", Op::Restore, fixed("\\\\nosuchserver\\share\\Table1.mdb"), E::Failure, E::Failure, "",
       "", ""},
      {"device name NUL", Op::Restore, linuxFile("cwd/NUL", "NUL"), E::Success, E::Failure, "cwd/NUL", "",
       "an ordinary name on Linux"},
      {"device name CON", Op::Restore, linuxFile("cwd/CON", "CON"), E::Success, E::Failure, "cwd/CON", "", ""},
      {"device name COM1", Op::Restore, linuxFile("cwd/COM1", "COM1"), E::Success, E::Failure, "cwd/COM1", "", ""},
      {"device name LPT1", Op::Restore, linuxFile("cwd/LPT1", "LPT1"), E::Success, E::Failure, "cwd/LPT1", "", ""},
      {"device name with extension NUL.txt", Op::Restore, linuxFile("cwd/NUL.txt", "NUL.txt"), E::Success,
       E::Failure, "cwd/NUL.txt", "", ""},
      {"full path ending in NUL.mdb", Op::Restore,
       [](Env& e) {
         if (!kWindows) e.MakeFile("备份/NUL.mdb", Bytes(4321, 33));
         return e.Abs("备份/NUL.mdb");
       },
       E::Success, E::Failure, "备份/NUL.mdb", "", ""},
      {"full path ending in CON", Op::Restore,
       [](Env& e) {
         if (!kWindows) e.MakeFile("备份/CON", Bytes(4321, 34));
         return e.Abs("备份/CON");
       },
       E::Success, E::Failure, "备份/CON", "", ""},
      {"device namespace \\\\.\\NUL", Op::Restore, fixed("\\\\.\\NUL"), E::Failure, E::Failure, "", "", ""},
      {"/dev/null", Op::Restore, fixed("/dev/null"), E::Failure, E::Failure, "", "", ""},
      {"/dev/zero", Op::Restore, fixed("/dev/zero"), E::Failure, E::Failure, "", "", "endless on Linux"},
      {"path longer than 260 characters", Op::Restore,
       [longRel](Env& e) {
         e.MakeFolder(longRel);
         e.MakeFile(longRel + "/Table1.mdb", Bytes(2222, 35));
         return e.Abs(longRel + "/Table1.mdb");
       },
       E::Success, E::Success, longRel + "/Table1.mdb", longRel + "/Table1.mdb", ""},
      {"trailing dot", Op::Restore, [](Env& e) { return e.Abs("备份/Table1 2026-12-01.mdb") + "."; }, E::Failure,
       E::Success, "", "备份/Table1 2026-12-01.mdb", "Windows drops a trailing dot"},
      {"trailing space", Op::Restore, [](Env& e) { return e.Abs("备份/Table1 2026-12-01.mdb") + " "; },
       E::Success, E::Success, "备份/Table1 2026-12-01.mdb", "备份/Table1 2026-12-01.mdb",
       "blanks around a typed path are taken off"},
      {"blanks around (space, tab, line break)", Op::Restore,
       [](Env& e) { return "  " + e.Abs("备份/Table1 2026-12-01.mdb") + "\t\n"; }, E::Success, E::Success,
       "备份/Table1 2026-12-01.mdb", "备份/Table1 2026-12-01.mdb", "as pasted from a document or a chat"},
      {"forward slashes", Op::Restore,
       [](Env& e) {
         std::string t = e.Abs("备份/Table1 2026-12-01.mdb");
         std::replace(t.begin(), t.end(), '\\', '/');
         return t;
       },
       E::Success, E::Success, "备份/Table1 2026-12-01.mdb", "备份/Table1 2026-12-01.mdb", ""},
      {"in double quotes", Op::Restore, [](Env& e) { return "\"" + e.Abs("备份/Table1 2026-12-01.mdb") + "\""; },
       E::Success, E::Success, "备份/Table1 2026-12-01.mdb", "备份/Table1 2026-12-01.mdb",
       "Windows takes the quotes off, Linux where the file without them is there"},
      {"two pairs of double quotes", Op::Restore,
       [](Env& e) { return "\"\"" + e.Abs("备份/Table1 2026-12-01.mdb") + "\"\""; }, E::Failure, E::Failure, "", "",
       "only one pair goes"},
      {"wildcard *", Op::Restore, [](Env& e) { return e.Abs("备份/Table1*.mdb"); }, E::Failure, E::Failure, "", "",
       "never expanded"},
      {"wildcard ? (a file of that very name on Linux)", Op::Restore,
       [](Env& e) {
         if (!kWindows) e.MakeFile("备份/档案?.mdb", Bytes(777, 36));
         return e.Abs("备份/档案?.mdb");
       },
       E::Success, E::Failure, "备份/档案?.mdb", "", ""},
      {"Chinese", Op::Restore,
       [](Env& e) {
         e.MakeFile("备份/中文 档案.mdb", Bytes(3333, 37));
         return e.Abs("备份/中文 档案.mdb");
       },
       E::Success, E::Success, "备份/中文 档案.mdb", "备份/中文 档案.mdb", ""},
      {"emoji", Op::Restore,
       [](Env& e) {
         e.MakeFile("备份/档案 \U0001F4BE.mdb", Bytes(3334, 38));
         return e.Abs("备份/档案 \U0001F4BE.mdb");
       },
       E::Success, E::Success, "备份/档案 \U0001F4BE.mdb", "备份/档案 \U0001F4BE.mdb", ""},
      {"name ending in 乗", Op::Restore,
       [](Env& e) {
         e.MakeFile("备份/档案乗", Bytes(3335, 39));
         return e.Abs("备份/档案乗");
       },
       E::Success, E::Success, "备份/档案乗", "备份/档案乗", ""},
      {"source is a folder", Op::Restore, [](Env& e) { return e.Abs("备份"); }, E::Failure, E::Failure, "", "",
       ""},
      {"source locked by another process", Op::Restore,
       [](Env& e) { return e.Abs("备份/Table1 2026-12-01.mdb"); }, E::Failure, E::Failure, "", "",
       "Windows: held without sharing; Linux: open for writing, so no read lease", "备份/Table1 2026-12-01.mdb"},
      {"live database locked by another process", Op::Restore,
       [](Env& e) { return e.Abs("备份/Table1 2026-12-01.mdb"); }, E::Failure, E::Failure, "", "",
       "Windows: held without sharing; Linux: open elsewhere, so no write lease", "程序/Table1.mdb"},
  };
#ifndef _WIN32
  rows.push_back({"named pipe", Op::Restore,
                  [](Env& e) {
                    ::mkfifo(e.Abs("备份/管道.mdb").c_str(), 0644);
                    return e.Abs("备份/管道.mdb");
                  },
                  E::Failure, E::Failure, "", "", "a pipe with nobody writing to it", "",
                  [](Env& e) {
                    // A writer that comes and goes sets a blocked open free.
                    const int fd = ::open(e.Abs("备份/管道.mdb").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) ::close(fd);
                  }});
#else
  rows.push_back({"named pipe", Op::Restore, fixed("\\\\.\\pipe\\dbbackup-no-such-pipe"), E::Failure, E::Failure,
                  "", "", "a pipe nobody serves"});
#endif
  return rows;
}

void PrintTo(Op op, std::ostream* out) { *out << (op == Op::BackUp ? "backup" : "restore"); }

std::string PlatformPath(const std::string& rel) { return Utf8(FromUtf8(rel).make_preferred()); }

class BadInput : public ::testing::TestWithParam<Op> {};

TEST_P(BadInput, EachRowShowsTheRightBoxAndLosesNothing) {
  const Op op = GetParam();
  const fs::path startFolder = fs::current_path();
  int tried = 0;
  for (const Row& row : Rows()) {
    if (row.op != op) continue;
    SCOPED_TRACE(row.name);
    Result r;
    r.suite = op == Op::BackUp ? "bad-input backup" : "bad-input restore";
    r.name = row.name;
    r.note = row.note;
    Expect expect = kWindows ? row.onWindows : row.onLinux;
    std::string where = kWindows ? row.whereWindows : row.whereLinux;
    if (row.underWine && UnderWine()) std::tie(expect, where) = *row.underWine;

    Env env;
    const std::string text = row.text(env);
    if (!env.unmade.empty()) {
      // A row whose folders are not there would test another input.
      r.outcome = "not set up";
      r.problems = env.unmade;
      Check(r);
      continue;
    }
    if (!env.skip.empty()) {
      r.outcome = env.skip;
      Record(r);
      std::printf("[ SKIPPED  ] %s: %s\n", row.name.c_str(), env.skip.c_str());
      continue;
    }
    if (!env.how.empty()) r.note += (r.note.empty() ? "" : "; ") + std::string("made by ") + env.how;
    const Snapshot before = Take(env.root);

    std::unique_ptr<Child> holder;
    if (!row.hold.empty()) {
      holder = std::make_unique<Child>(std::vector<std::string>{HelperPath(), "hold", env.Abs(row.hold)});
      const auto line = holder->NextLine(60s);
      if (line != "held") r.problems.push_back("the other process could not hold the file: " + line.value_or("-"));
    }

    // Runs on a thread of its own with its own copies, so that a hang is
    // seen as one; the current folder is the row's.
    auto ui = std::make_shared<RecordingUi>();
    const std::string appPath = env.Folder("程序");
    fs::current_path(env.Path("cwd"));
    // The engine's calls are only watched, to tell where a failure came from.
    const CallLog calls;
    const os::FaultHook watch = calls.Hook();
    auto work = [ui, appPath, text, op, watch] {
      if (op == Op::BackUp) {
        backup::BackUp(*ui, appPath, text, watch);
      } else {
        backup::Restore(*ui, appPath, text, watch);
      }
    };
    ++tried;
    auto done = std::make_shared<std::atomic<bool>>(false);
    const bool finished = FinishesWithin(30s, [work, done] {
      work();
      *done = true;
    });
    if (!finished) {
      r.problems.push_back("hung: no box within 30 s");
      if (row.unblock) {
        row.unblock(env);
        for (int i = 0; i < 1000 && !*done; ++i) std::this_thread::sleep_for(10ms);
      }
    }
    fs::current_path(startFolder);
    holder.reset();
    env.Release();
    if (!finished && !*done) {
      // Still inside the call: what it sees cannot be read safely.
      r.outcome = "hang";
      Check(r);
      continue;
    }

    const Seen seen = op == Op::BackUp ? SeenAfterBackUp(*ui) : SeenAfterRestore(*ui);
    r.outcome = finished ? Describe(seen) : std::string("hang, then ") + Describe(seen);
    if (seen == Seen::Failure) r.note += (r.note.empty() ? "" : "; ") + calls.Summary();
    if (seen != AsSeen(expect)) {
      r.problems.push_back(std::string("expected ") + Describe(AsSeen(expect)) + ", saw " + Dump(*ui));
    }

    // What the row may change: on success, exactly the copy where the text
    // names it; otherwise nothing.
    const Snapshot after = Take(env.root);
    std::string allowed;
    if (seen == Seen::Success) {
      if (op == Op::BackUp) {
        allowed = PlatformPath(where + "/Table1.mdb");
        const auto copy = after.find(allowed);
        if (where.empty() || copy == after.end() || copy->second != Fingerprint(Env::Live())) {
          r.lost = true;
          std::error_code ec;
          const fs::path named = env.Path(where + "/Table1.mdb");
          r.problems.push_back("success box, but the copy is not where the text names it (" +
                               (where.empty() ? std::string("no success expected")
                                : fs::exists(named, ec) ? "a file of " + std::to_string(fs::file_size(named, ec)) +
                                                              " bytes is there, the snapshot has " +
                                                              std::to_string(after.size()) + " entries"
                                                        : "nothing there") +
                               ")");
        } else {
          r.outcome += ", copy in " + Short(where);
        }
      } else {
        allowed = PlatformPath("程序/Table1.mdb");
        const auto source = before.find(PlatformPath(where));
        const auto liveNow = after.find(allowed);
        if (where.empty() || source == before.end() || liveNow == after.end() || liveNow->second != source->second) {
          r.lost = true;
          r.problems.push_back("success box, but the live database is not the file the text names");
        } else {
          r.outcome += ", from " + Short(where);
        }
      }
    }
    for (const std::string& d : Differences(before, after)) {
      if (!allowed.empty() && (d == "new " + allowed || d == "changed " + allowed)) continue;
      r.problems.push_back("unexpected: " + d);
      if (d.rfind("new ", 0) == 0) r.stray = true;
      if (d.rfind("changed ", 0) == 0 || d.rfind("gone ", 0) == 0) r.lost = true;
    }
    if (!env.Clean()) {
      r.problems.push_back("the clean-up left the test's folder behind");
      r.stray = true;
    }
    Check(r);
  }
  std::printf("%d inputs tried\n", tried);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::Values(Op::BackUp, Op::Restore),
                         [](const auto& info) { return info.param == Op::BackUp ? "BackUp" : "Restore"; });

}  // namespace
}  // namespace rel
