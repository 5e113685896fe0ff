#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/os.h"

// Inside the copy engine, beside copy_file.h: its CheckRoom step, whether a
// new file fits on the disk it is to be written to, asked before its first
// byte: a stick too full or too small says so at once, not after gigabytes
// were written. Not for the program above; os.h is the public header.
namespace os {

// What the disk of a folder tells about room for a new file.
struct Volume {
  bool knowsSpace = false;        // some file systems (FUSE drivers) tell none
  std::uint64_t available = 0;    // bytes this user may still write there
  std::uint64_t unit = 0;         // what a file takes is a whole number of these; 0: unknown
  std::uint64_t largestFile = 0;  // 0: no limit known
  bool keepsValidLength = true;   // KeepsValidDataLength of its file system; true when unknown
  bool hardLinks = true;          // HasHardLinks of its file system; true when unknown
};

// The disk of `folder`, as its system tells it: 0, or the system's error.
int QueryVolume(const std::string& folder, Volume& volume);

// The largest file a file system of this name can hold (Linux' names, or
// what Windows reports), 0 where no limit is known.
std::uint64_t LargestFileOf(std::string_view fileSystem);

// Whether a file system of this name keeps, apart from a file's size, how far
// it was written, so that a size set before the data costs nothing and the
// unwritten rest reads as zeros. FAT does not: its size, once on the disk,
// claims clusters that a cancel must fill with zeros first and that after a
// kill still hold what other files left there.
bool KeepsValidDataLength(std::string_view fileSystem);

// Whether a file system of this name can give a file a second name (a hard
// link). FAT and exFAT cannot: a file kept there is a copy.
bool HasHardLinks(std::string_view fileSystem);

// Whether `size` bytes fit as one new file beside the older one, which is
// freed only when the new one takes its place: None, TooLarge or NoRoom,
// with the bytes needed and those there (for TooLarge, the largest file).
// `kept` bytes more where the file replaced is kept and the volume has no
// hard links: its copy is written beside the two.
struct RoomVerdict {
  Refusal refusal = Refusal::None;
  std::uint64_t needed = 0, available = 0;
};
RoomVerdict JudgeRoom(std::uint64_t size, const Volume& volume, std::uint64_t kept = 0);

// The check as the copy makes it, through the fault hook (CheckRoom): in
// `result`, `ok` or the refusal with its amounts, and in `volume` what was
// learnt of the disk (as a default Volume where nothing was). A disk whose
// room cannot be told lets the copy go ahead: its writes still find a full
// disk.
struct Room {
  CopyResult result;
  Volume volume;
};
Room CheckRoom(const std::string& folder, std::uint64_t size, const FaultHook& fault, std::uint64_t kept = 0);

}  // namespace os
