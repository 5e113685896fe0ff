// The move into the user's bin: the freedesktop Trash on Linux, and under
// Wine the shell's recycle, which Wine puts into the same Trash. The test
// run's own data folder (XDG_DATA_HOME, one per test) holds it, never the
// user's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/trash.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::FromUtf8;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Utf8;
using testing_support::WriteFile;

const std::string kName = "Table1（还原前 2026-12-18 10.22.05）.mdb";

// The Trash folder this run's data folder holds, as the test sees it.
fs::path TrashFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data || data[0] != '/') return {};
#ifdef _WIN32
  // Wine maps the Unix root to Z:.
  return FromUtf8(std::string("Z:") + data) / "Trash";
#else
  return FromUtf8(data) / "Trash";
#endif
}

bool UnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return true;  // the freedesktop Trash is there on every Linux
#endif
}

// The percent-encoded form a .trashinfo file gives the name.
std::string Escaped(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine()) GTEST_SKIP() << "only Wine's recycle lands where a test can look";
#ifndef _WIN32
    // A data folder on the file's own disk: the home Trash is then its Trash.
    const char* given = std::getenv("XDG_DATA_HOME");
    if (given) before = given;
    fs::create_directories(folder.path() / "data");
    ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    file = folder.path() / "program" / FromUtf8(kName);
    fs::create_directories(file.parent_path());
#else
    file = folder.path() / FromUtf8(kName);
#endif
    trash = TrashFolder();
    ASSERT_FALSE(trash.empty()) << "the test run gives each test its own XDG_DATA_HOME";
    std::error_code ec;
    fs::remove_all(trash, ec);
  }
  void TearDown() override {
    std::error_code ec;
    if (!trash.empty()) fs::remove_all(trash, ec);
#ifndef _WIN32
    if (before) {
      ::setenv("XDG_DATA_HOME", before->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
#endif
  }
  // What the Trash holds under `name`: the bytes, and the info text.
  std::string Held(const std::string& name) const { return ReadFile(trash / "files" / FromUtf8(name)); }
  std::string Info(const std::string& name) const {
    return ReadFile(trash / "info" / FromUtf8(name + ".trashinfo"));
  }

  TempDir folder;
  fs::path trash, file;
  std::optional<std::string> before;
};

TEST_F(TrashTest, TheTrashHoldsTheFileWithItsFolder) {
  WriteFile(file, "the old database");
  ASSERT_TRUE(os::MoveToTrash(Utf8(file)));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(file.parent_path()));  // nothing of ours left beside it
  EXPECT_EQ(Held(kName), "the old database");
  const std::string info = Info(kName);
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  // Its folder's name and its own, percent-encoded, as the original place.
  const auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  const std::string folderName = Utf8(file.parent_path().filename());
  EXPECT_NE(lower(info).find(lower(Escaped(folderName) + "/" + Escaped(kName) + "\n")), std::string::npos) << info;
#ifndef _WIN32
  EXPECT_NE(info.find("\nPath=/"), std::string::npos) << info;
#endif
  EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
}

TEST_F(TrashTest, ASecondFileOfTheSameNameGoesBesideTheFirst) {
  WriteFile(file, "first");
  ASSERT_TRUE(os::MoveToTrash(Utf8(file)));
  WriteFile(file, "second");
  ASSERT_TRUE(os::MoveToTrash(Utf8(file)));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Held(kName), "first");
  std::size_t held = 0;
  for (const auto& e : fs::directory_iterator(trash / "files")) held += ReadFile(e.path()) == "second";
  EXPECT_EQ(held, 1u);
#ifndef _WIN32
  EXPECT_EQ(Held("Table1（还原前 2026-12-18 10.22.05） (2).mdb"), "second");
#endif
}

// A Trash that cannot take the file leaves it where it was, and nothing of
// the attempt behind: a file where its files/ or its info/ folder should be.
TEST_F(TrashTest, AnUnusableTrashLeavesTheFileInPlace) {
  for (const char* blocked : {"files", "info"}) {
    SCOPED_TRACE(blocked);
    std::error_code ec;
    fs::remove_all(trash, ec);
    fs::create_directories(trash);
    for (const char* part : {"files", "info"}) {
      if (std::string(part) == blocked) {
        WriteFile(trash / part, "a file where the folder should be");
      } else {
        fs::create_directories(trash / part);
      }
    }
    WriteFile(file, "the old database");
    EXPECT_FALSE(os::MoveToTrash(Utf8(file)));
    EXPECT_EQ(ReadFile(file), "the old database");
    EXPECT_EQ(TempDir::Names(file.parent_path()), std::vector<std::string>{kName});
    for (const auto& e : fs::recursive_directory_iterator(trash)) {
      EXPECT_NE(e.path().extension(), ".trashinfo") << Utf8(e.path());
    }
  }
}

TEST_F(TrashTest, AFailedMoveLeavesTheFileInPlace) {
  WriteFile(file, "the old database");
  EXPECT_FALSE(os::MoveToTrash(Utf8(file), [](os::CopyStep s) {
#ifdef _WIN32
    return s == os::CopyStep::MoveToTrash ? static_cast<int>(ERROR_ACCESS_DENIED) : 0;
#else
    return s == os::CopyStep::MoveToTrash ? EACCES : 0;
#endif
  }));
  EXPECT_EQ(ReadFile(file), "the old database");
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(trash / "info", ec) || fs::is_empty(trash / "info"));
}

TEST_F(TrashTest, NothingThatIsNotThereGoesAnywhere) {
  EXPECT_FALSE(os::MoveToTrash(Utf8(file)));
  EXPECT_FALSE(os::MoveToTrash(Utf8(folder.path())));
  EXPECT_TRUE(fs::exists(folder.path()));
}


}  // namespace
