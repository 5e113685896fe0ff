#pragma once

#include <filesystem>
#include <string>

#include "app/app_path.h"
#include "os/os.h"
#include "temp_dir.h"

namespace testing_support {

// A program folder for the live database and a place for backups, their
// names with a space and Chinese characters, in a folder of the test's own.
// A backup copies `live` to `backupCopy`, a restore `backupFile` to `live`.
struct ProgramFolders {
  TempDir dir;
  std::filesystem::path program = dir.path() / u8"程序 目录";
  std::filesystem::path backups = dir.path() / u8"备份 目录";
  std::filesystem::path live = program / "Table1.mdb";
  std::filesystem::path backupFile = backups / u8"Table1 2026-12-01.mdb";
  std::filesystem::path backupCopy = backups / "Table1.mdb";

  ProgramFolders() {
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(backups);
  }
  // The program folder as AppPath gives it.
  std::string AppPath() const { return Utf8(program) + app::Separator(); }
  const std::filesystem::path& SourceOf(os::Destination kind) const {
    return kind == os::Destination::Backup ? live : backupFile;
  }
  const std::filesystem::path& DestinationOf(os::Destination kind) const {
    return kind == os::Destination::Backup ? backupCopy : live;
  }
};

}  // namespace testing_support
