#include "os/volume.h"

#include <cctype>

namespace os {
namespace {

constexpr std::uint64_t kFatLargest = (std::uint64_t{4} << 30) - 1;  // a 32-bit size

constexpr std::string_view kFatNames[] = {"FAT", "FAT12", "FAT16", "FAT32", "vfat", "msdos", "umsdos"};
constexpr std::string_view kFuseFat = "fuse.fusefat";

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A FAT of any width, by any of the names systems give it.
bool IsFat(std::string_view fileSystem) {
  for (std::string_view fat : kFatNames) {
    if (SameName(fileSystem, fat)) return true;
  }
  return SameName(fileSystem, kFuseFat);
}

}  // namespace

std::uint64_t LargestFileOf(std::string_view fileSystem) {
  // Debian's FUSE driver for FAT refuses every write at 2 GiB or beyond.
  if (SameName(fileSystem, kFuseFat)) return (std::uint64_t{2} << 30) - 1;
  return IsFat(fileSystem) ? kFatLargest : 0;
}

bool KeepsValidDataLength(std::string_view fileSystem) { return !IsFat(fileSystem); }

bool HasHardLinks(std::string_view fileSystem) {
  for (std::string_view exfat : {"exFAT", "fuse.exfat", "fuseblk.exfat"}) {
    if (SameName(fileSystem, exfat)) return false;
  }
  return !IsFat(fileSystem);
}

RoomVerdict JudgeRoom(std::uint64_t size, const Volume& volume, std::uint64_t kept) {
  if (volume.largestFile != 0 && size > volume.largestFile) {
    return {Refusal::TooLarge, size, volume.largestFile};
  }
  if (!volume.knowsSpace) return {};
  // The last unit of each file is taken whole.
  const auto whole = [&](std::uint64_t n) {
    return volume.unit > 1 && n % volume.unit != 0 ? n + (volume.unit - n % volume.unit) : n;
  };
  const std::uint64_t needed = whole(size) + (volume.hardLinks ? 0 : whole(kept));
  if (needed > volume.available) return {Refusal::NoRoom, needed, volume.available};
  return {};
}

Room CheckRoom(const std::string& folder, std::uint64_t size, const FaultHook& fault, std::uint64_t kept) {
  Room room;
  room.result.ok = true;
  room.result.step = CopyStep::CheckRoom;
  if ((fault && fault(CopyStep::CheckRoom) != 0) || QueryVolume(folder, room.volume) != 0) {
    room.volume = Volume{};  // what a failed query filled in is not known
    return room;
  }
  const RoomVerdict verdict = JudgeRoom(size, room.volume, kept);
  if (verdict.refusal == Refusal::None) return room;
  room.result.ok = false;
  room.result.refusal = verdict.refusal;
  room.result.needed = verdict.needed;
  room.result.available = verdict.available;
  return room;
}

}  // namespace os
