#pragma once

// What the tests do to files behind the engine's back, the same on both
// systems: another open of a file, a byte of the copy's temporary changed, a
// link. files_posix.cpp and files_win32.cpp do it each system's way.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "os/os.h"

namespace testing_support {

// Another open of a file, as a running copy or the database program holds
// it: on POSIX with the lock a running copy takes, on Windows without sharing
// delete.
class HeldOpen {
 public:
  explicit HeldOpen(const std::filesystem::path& p);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return ok_; }

 private:
  std::intptr_t handle_ = -1;
  bool ok_ = false;
};

// Another program, as a child process, that does `what` to a file and keeps
// it so until it is ended, or for `hold` when given. On Windows it is
// file_holder.exe beside the test program (file_holder_win32.cpp).
class OtherProgram {
 public:
  enum What {
    OpenForReading,         // Windows: sharing everything
    OpenForWriting,         // Windows: sharing reading and writing
    OpenSharingEverything,  // Windows: for reading and writing, sharing everything
    MapWritableAndWrite     // a database engine's way: pages through a shared mapping, no handle kept
  };
  OtherProgram(const std::filesystem::path& file, What what,
               std::chrono::milliseconds hold = std::chrono::milliseconds(0));
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  // It has done `what` and said so.
  bool ok() const { return ok_; }

 private:
  struct Native;
  std::unique_ptr<Native> native_;
  bool ok_ = false;
};

// Flips the bits `flip` of the byte at `at` of the copy's temporary, written
// through to the disk: what a disk that gives back other data looks like.
// Through the engine's own handle on it, as a fault hook is lent it: on
// Windows no other open may reach a file marked for deletion. False where it
// could not be done (kNoFile: no temporary yet).
bool CorruptTemporary(os::NativeFile temporary, std::uint64_t at, char flip = 0x20);
#ifndef _WIN32
// The same, found in `folder` (the unnamed one too, through this process's
// descriptors): POSIX lets anyone open the file again.
bool CorruptTemporary(const std::filesystem::path& folder, std::uint64_t at, char flip = 0x20);
#endif

// A symbolic link made here, or false where the system makes none (Wine's
// CreateSymbolicLinkW may say it did and make nothing).
bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target);
// Whether the name itself is a link, wherever it leads.
bool IsLink(const std::filesystem::path& p);

}  // namespace testing_support
