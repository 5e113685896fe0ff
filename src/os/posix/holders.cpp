#include "os/holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace os {
namespace {

// A link's text, read without following it: a descriptor's link names its
// file even on a file system that has stopped answering.
std::string LinkText(const std::string &link) {
  char text[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
  return length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text, length) : std::string();
}

// The entries of a folder of /proc, "." and ".." left out.
std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

bool IsNumber(const std::string &text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Open among its descriptors, or mapped (a program may map the database and
// close it).
bool Holds(const std::string &process, const std::string &file) {
  for (const std::string &fd : Entries(process + "/fd")) {
    if (LinkText(process + "/fd/" + fd) == file) return true;
  }
  std::ifstream maps(process + "/maps");
  const std::string tail = " " + file;
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// Its program file's name, or the name the kernel keeps for it (15
// characters at most) where that cannot be read.
std::string NameOf(const std::string &process) {
  std::string exe = LinkText(process + "/exe");
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
    exe.resize(exe.size() - deleted.size());
  }
  if (!exe.empty()) return exe.substr(exe.find_last_of('/') + 1);
  std::ifstream comm(process + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::vector<std::string> ProgramsHolding(const std::string &path) {
  std::vector<std::string> names;
  const std::unique_ptr<char, void (*)(void *)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return names;
  const std::string self = std::to_string(::getpid());
  // Only the user's own processes show their files (root sees all).
  for (const std::string &pid : Entries("/proc")) {
    if (!IsNumber(pid) || pid == self) continue;
    const std::string process = "/proc/" + pid;
    if (!Holds(process, real.get())) continue;
    const std::string name = NameOf(process);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace os
