#pragma once

#include <cstdint>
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
// A moment as the user's clock shows it.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime Now();

// What a restore shows and checks of a file before it asks: what is at the
// path (links followed), its size and last change, and which file it is.
struct FileFacts {
  enum class Kind {
    Unknown,  // the system could not tell: `error` says why
    Missing,  // nothing there, or a link to nothing
    File,
    Folder,
    Other,  // a device, a pipe
  };
  Kind kind = Kind::Unknown;
  int error = 0;  // the system's error where it could not look or found nothing
  std::uint64_t size = 0;
  std::int64_t written = 0;  // the last change, in seconds since 1970 (UTC), to compare
  LocalTime writtenLocal;
  // Which file it is on which volume; 0 and 0 where the system did not say.
  std::uint64_t volume = 0, index = 0;
};
FileFacts FactsOf(const std::string& path);

// Whether two looked-at paths are the very same file.
inline bool SameFile(const FileFacts& a, const FileFacts& b) {
  return a.kind == FileFacts::Kind::File && b.kind == FileFacts::Kind::File && (a.volume || a.index) &&
         a.volume == b.volume && a.index == b.index;
}

}  // namespace os
