#include "os/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace os {
namespace {

// Where a desktop mounts a medium as it is plugged in: /media/<name>,
// /media/<user>/<name>, /run/media/<user>/<name>.
bool IsMediumPlace(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (path.empty() || path[0] != '/') return false;
  for (const std::string& p : parts) {
    if (p.empty()) return false;
  }
  if (parts.size() >= 2 && parts.size() <= 3 && parts[0] == "media") return true;
  return parts.size() >= 3 && parts.size() <= 4 && parts[0] == "run" && parts[1] == "media";
}

LocalTime Local(std::time_t t) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace

LocalTime Now() { return Local(std::time(nullptr)); }

FileFacts FactsOf(const std::string& path) {
  FileFacts facts;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    facts.error = errno;
    if (errno == ENOENT || errno == ENOTDIR) facts.kind = FileFacts::Kind::Missing;
    return facts;
  }
  facts.kind = S_ISREG(st.st_mode)   ? FileFacts::Kind::File
               : S_ISDIR(st.st_mode) ? FileFacts::Kind::Folder
                                     : FileFacts::Kind::Other;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.written = st.st_mtim.tv_sec;
  facts.writtenLocal = Local(st.st_mtim.tv_sec);
  facts.volume = st.st_dev;
  facts.index = st.st_ino;
  return facts;
}

bool Exists(const std::string& path) {
  struct stat st;
  // Unsure (no right to look): something may be there.
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* user = ::getpwuid(::getuid());
  return user && user->pw_dir ? user->pw_dir : "";
}

Missing WhatIsMissing(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return {};
  // Each folder on the way, as written, then the folder itself: the first
  // one that is not there, or is a file, is what is missing. A folder we
  // may not look into is no missing folder.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && (path[i] != '/' || path[i - 1] == '/')) continue;
    const std::string part = path.substr(0, i);
    struct stat st;
    if (::stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return {Missing::Kind::File, part};
      continue;
    }
    if (errno != ENOENT) return {};
    if (IsMediumPlace(part)) return {Missing::Kind::Medium, part};
    return {i == path.size() ? Missing::Kind::Folder : Missing::Kind::Ancestor, part};
  }
  return {};
}

}  // namespace os
