#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// The kernel's word that a lease on the file is being broken: another
// program's open waits for the copy to let go.
inline bool LeaseBreaking(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  char ino[32];
  std::snprintf(ino, sizeof ino, ":%llu ", static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(ino) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace testing_support
