#include "os/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace os {
void PrintTo(const Missing& m, std::ostream* out) { *out << static_cast<int>(m.kind) << " \"" << m.path << "\""; }
}  // namespace os

namespace {

namespace fs = std::filesystem;
using Kind = os::Missing::Kind;
using os::Missing;
using testing_support::TempDir;
using testing_support::Utf8;
using testing_support::WriteFile;

TEST(Exists, AnythingWithTheName) {
  TempDir dir;
  WriteFile(dir.path() / "Table1.mdb", "x");
  fs::create_directories(dir.path() / "folder");
  EXPECT_TRUE(os::Exists(Utf8(dir.path() / "Table1.mdb")));
  EXPECT_TRUE(os::Exists(Utf8(dir.path() / "folder")));
  EXPECT_FALSE(os::Exists(Utf8(dir.path() / "gone.mdb")));
  EXPECT_FALSE(os::Exists(Utf8(dir.path() / "gone" / "Table1.mdb")));
#ifndef _WIN32
  // A link to nothing is something by that name.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link.mdb");
  EXPECT_TRUE(os::Exists(Utf8(dir.path() / "link.mdb")));
#endif
}

// The first folder on the way that is not there, named as written: the
// folder itself when its parent is there, else the one above it; or the
// file that stands where a folder belongs.
TEST(WhatIsMissing, TheFirstFolderThatIsNotThere) {
  TempDir dir;
  fs::create_directories(dir.path() / testing_support::FromUtf8("备份 一"));
  WriteFile(dir.path() / "file", "x");
  const std::string base = Utf8(dir.path()), sep = app::Separator();
  const struct {
    std::string folder;
    Missing missing;
  } cases[] = {
      {base + sep + "备份 一", {}},
      {base + sep + "备份 一" + sep, {}},
      {base + sep + "备份 二", {Kind::Folder, base + sep + "备份 二"}},
      {base + sep + "备份 二" + sep, {Kind::Folder, base + sep + "备份 二"}},
      {base + sep + "备份 一" + sep + "每日", {Kind::Folder, base + sep + "备份 一" + sep + "每日"}},
      {base + sep + "无" + sep + "每日" + sep + "x", {Kind::Ancestor, base + sep + "无"}},
      // Forward slashes as written, on Windows too.
      {base + "/无/每日", {Kind::Ancestor, base + "/无"}},
      // A file where a folder belongs, itself or on the way.
      {base + sep + "file", {Kind::File, base + sep + "file"}},
      {base + sep + "file" + sep, {Kind::File, base + sep + "file"}},
      {base + sep + "file" + sep + "x" + sep + "y", {Kind::File, base + sep + "file"}},
#ifndef _WIN32
      // Legal names on Linux: a quote and a star are parts of the name.
      {base + "/\"备份\"", {Kind::Folder, base + "/\"备份\""}},
      {base + "/*/x", {Kind::Ancestor, base + "/*"}},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(os::WhatIsMissing(c.folder), c.missing) << c.folder;
}

#ifdef _WIN32
// A drive letter the system does not have, and a share that cannot be
// reached, are told apart from a missing folder.
TEST(WhatIsMissing, ADriveOrAShareThatIsNotThere) {
  std::string free;
  for (char letter = 'Q'; letter <= 'Y' && free.empty(); ++letter) {
    const std::wstring root{static_cast<wchar_t>(letter), L':', L'\\'};
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) free = std::string(1, letter);
  }
  ASSERT_FALSE(free.empty()) << "every drive letter from Q to Y is taken";
  EXPECT_EQ(os::WhatIsMissing(free + ":\\备份\\每日"), (Missing{Kind::Drive, free + ":\\"}));
  EXPECT_EQ(os::WhatIsMissing(free + ":/备份"), (Missing{Kind::Drive, free + ":\\"}));
  EXPECT_EQ(os::WhatIsMissing(free + ":\\"), (Missing{Kind::Drive, free + ":\\"}));
  const Missing share = os::WhatIsMissing("\\\\dbbackup-no-such-server\\备份\\每日");
  EXPECT_EQ(share, (Missing{Kind::Share, "\\\\dbbackup-no-such-server\\备份"}));
}

// A root that could not be looked at is told by the system's real error: a
// share that refused this user is no share gone, a mapped drive not
// connected is no missing drive, and an elevated run, which sees none of the
// user's mapped drives, says so; any other error is left to the copy's own.
TEST(WhatIsMissing, ARootRefusedIsToldByItsError) {
  const struct {
    DWORD error;
    bool remote;
    DWORD mapping;
    bool elevated;
    Kind kind;
  } cases[] = {
      {ERROR_NOT_READY, false, 0, false, Kind::NotReady},
      {ERROR_BAD_NETPATH, true, 0, false, Kind::Share},
      {ERROR_BAD_NET_NAME, true, 0, false, Kind::Share},
      {ERROR_BAD_DEV_TYPE, true, 0, false, Kind::Share},
      {ERROR_PATH_NOT_FOUND, true, 0, false, Kind::Share},
      {ERROR_ACCESS_DENIED, true, 0, false, Kind::ShareDenied},
      {ERROR_LOGON_FAILURE, true, 0, false, Kind::ShareDenied},
      {ERROR_SESSION_CREDENTIAL_CONFLICT, true, 0, false, Kind::ShareDenied},
      {ERROR_ACCESS_DENIED, false, 0, false, Kind::None},
      {ERROR_PATH_NOT_FOUND, false, 0, false, Kind::None},
      {ERROR_GEN_FAILURE, true, 0, false, Kind::None},
      {ERROR_PATH_NOT_FOUND, true, ERROR_CONNECTION_UNAVAIL, false, Kind::Disconnected},
      {ERROR_SUCCESS, true, ERROR_CONNECTION_UNAVAIL, false, Kind::Disconnected},
      {ERROR_SUCCESS, false, ERROR_CONNECTION_UNAVAIL, true, Kind::NotMapped},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os::WhyRootRefused(c.error, c.remote, c.mapping, c.elevated), c.kind)
        << "error " << c.error << (c.remote ? " remote" : "") << " mapping " << c.mapping
        << (c.elevated ? " elevated" : "");
  }
}
#else
// Where a desktop mounts a stick: a place there that is missing is the
// medium's, not any folder's.
TEST(WhatIsMissing, APlaceOfAMediumThatIsNotThere) {
  for (const std::string root : {"/media", "/run/media"}) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    const std::string user = root + "/dbbackup-no-such-user";
    EXPECT_EQ(os::WhatIsMissing(user + "/STICK/备份"), (Missing{Kind::Medium, user})) << root;
    if (root == "/media") {
      EXPECT_EQ(os::WhatIsMissing("/media/dbbackup-no-such-stick"), (Missing{Kind::Medium, "/media/dbbackup-no-such-stick"}));
    }
  }
  // Elsewhere the same shape is an ordinary missing folder.
  TempDir dir;
  fs::create_directories(dir.path() / "media");
  const std::string media = Utf8(dir.path() / "media");
  EXPECT_EQ(os::WhatIsMissing(media + "/user/STICK"), (Missing{Kind::Ancestor, media + "/user"}));
}
#endif

}  // namespace
