#pragma once

#include <string>

// What the program asks the system about a place before or after a copy,
// to tell the user what is there. Each OS has one implementation
// (win32/folders.cpp, posix/folders.cpp).
namespace os {

// Whether anything has this name: a file, a folder, a link (even to nothing).
bool Exists(const std::string& path);

// The user's home folder, or "" when the system cannot tell.
std::string HomeFolder();

// Of a folder that a copy could not reach, the part that is not there, as
// far as the system can say.
struct Missing {
  enum class Kind {
    None,      // nothing missing that the system can name
    Folder,    // the folder itself; the folder it lies in is there
    Ancestor,  // a folder above it; `path` is the first one missing
    Drive,     // Windows: no drive of that letter
    NotReady,  // Windows: the drive is there, with no medium in it
    Share,     // Windows: the server or its shared folder cannot be reached
    ShareDenied,   // Windows: the share answered and refused this user (no right, a wrong password)
    Disconnected,  // Windows: a network drive the user mapped, not connected now
    NotMapped,     // Windows: the user's mapped drive, which this elevated run of the program cannot see
    Medium,    // Linux: the place under /media or /run/media where a plugged-in medium appears
    File,      // a file where a folder belongs: the folder itself or one on the way
  };
  Kind kind = Kind::None;
  // What is missing, as the user wrote it: the folder, its first missing
  // folder, the drive's root ("E:\") or the share ("\\server\share"); or
  // the file that stands in a folder's place.
  std::string path;
  bool operator==(const Missing&) const = default;
};
// It may wait on a network that does not answer: ask it off the window's
// thread.
Missing WhatIsMissing(const std::string& folder);

#ifdef _WIN32
// Of a root (a drive or a share) that could not be looked at, what the
// system's error says is wrong. `mapping`: what the system said of a drive
// letter's network connection (0 where it is connected or is no network
// drive); `elevated`: the program runs with an administrator's full rights.
Missing::Kind WhyRootRefused(unsigned long error, bool remote, unsigned long mapping, bool elevated);
#endif

}  // namespace os
