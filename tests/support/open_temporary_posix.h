#pragma once

#include <fcntl.h>

#include <filesystem>
#include <string>

namespace testing_support {

// The copy's temporary file as a test can reach it from outside the engine:
// the unnamed one through this process's descriptors, a named one by its
// name. Open for writing; -1 where there is none.
inline int OpenTemporary(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string t = fs::read_symlink(e.path(), ec).string();
    if (!ec && t.rfind(folder.string() + "/#", 0) == 0 && t.find("(deleted)") != std::string::npos) {
      return ::open(e.path().c_str(), O_RDWR);
    }
  }
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".tmp") return ::open(e.path().c_str(), O_RDWR);
  }
  return -1;
}

}  // namespace testing_support
