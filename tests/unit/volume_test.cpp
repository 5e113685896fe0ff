#include "os/volume.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "temp_dir.h"

namespace {

using os::Refusal;
using os::Volume;

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// The largest file by the file system's name, as Linux and Windows name them.
TEST(Volume, LargestFileByFileSystemName) {
  struct Case {
    const char* name;
    std::uint64_t largest;
  };
  const Case cases[] = {
      {"FAT32", 4 * GiB - 1},
      {"FAT", 4 * GiB - 1},
      {"fat16", 4 * GiB - 1},
      {"vfat", 4 * GiB - 1},
      {"msdos", 4 * GiB - 1},
      {"fuse.fusefat", 2 * GiB - 1},
      {"exFAT", 0},
      {"NTFS", 0},
      {"fuseblk", 0},
      {"ext4", 0},
      {"", 0},
      {"FAT32X", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(os::LargestFileOf(c.name), c.largest) << c.name;
}

// Which file systems get the new file's size before its data: all but FAT,
// which keeps no length written apart from the size (NTFS, exFAT and ReFS
// do); one not known is taken to keep it, as before.
TEST(Volume, SizeFirstUnlessTheFileSystemIsFat) {
  struct Case {
    const char* name;
    bool keeps;
  };
  const Case cases[] = {
      {"FAT", false},  {"FAT32", false}, {"fat16", false},       {"vfat", false},
      {"msdos", false}, {"fuse.fusefat", false}, {"NTFS", true}, {"exFAT", true},
      {"ReFS", true},  {"ext4", true},   {"", true},             {"FAT32X", true},
  };
  for (const Case& c : cases) EXPECT_EQ(os::KeepsValidDataLength(c.name), c.keeps) << c.name;
}

// Which file systems can give a file a second name: not FAT nor exFAT, by
// any of their names; one not known is taken to, and a refused link tells.
TEST(Volume, HardLinksUnlessFatOrExfat) {
  struct Case {
    const char* name;
    bool links;
  };
  const Case cases[] = {
      {"FAT32", false}, {"vfat", false}, {"fuse.fusefat", false}, {"exFAT", false}, {"fuseblk.exfat", false},
      {"NTFS", true},   {"ext4", true},  {"btrfs", true},         {"fuseblk", true}, {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(os::HasHardLinks(c.name), c.links) << c.name;
}

// Whether a new file fits: its whole size beside the older file, rounded up
// to the disk's unit; too large for the file system before anything else.
TEST(Volume, JudgesRoomAndSize) {
  struct Case {
    const char* what;
    std::uint64_t size;
    Volume volume;
    Refusal refusal;
    std::uint64_t needed, available;
    std::uint64_t kept = 0;  // the file replaced, kept beside it
  };
  const Volume roomy{true, 10 * GiB, 4096, 0};
  const Volume noLinks{true, 5 * MiB, 4096, 0, false, false}, links{true, 4 * MiB, 4096, 0, false, true};
  const Case cases[] = {
      {"fits", 3 * MiB, roomy, Refusal::None, 0, 0},
      {"exactly the free space", 8 * KiB, {true, 8 * KiB, 4096, 0}, Refusal::None, 0, 0},
      {"one byte over a whole unit", 8 * KiB + 1, {true, 8 * KiB, 4096, 0}, Refusal::NoRoom, 12 * KiB, 8 * KiB},
      {"no unit known", 8 * KiB + 1, {true, 8 * KiB, 0, 0}, Refusal::NoRoom, 8 * KiB + 1, 8 * KiB},
      {"a full disk takes an empty file", 0, {true, 0, 4096, 0}, Refusal::None, 0, 0},
      {"no space told (fusefat)", 3 * MiB, {false, 0, 1024, 2 * GiB - 1}, Refusal::None, 0, 0},
      {"FAT32's largest file", 4 * GiB - 1, {true, 10 * GiB, 4096, 4 * GiB - 1}, Refusal::None, 0, 0},
      {"one byte over FAT32's", 4 * GiB, {true, 10 * GiB, 4096, 4 * GiB - 1}, Refusal::TooLarge, 4 * GiB, 4 * GiB - 1},
      {"too large on a full disk: the size is told",
       5 * GiB,
       {true, MiB, 4096, 4 * GiB - 1},
       Refusal::TooLarge,
       5 * GiB,
       4 * GiB - 1},
      {"too large where no space is told",
       3 * GiB,
       {false, 0, 0, 2 * GiB - 1},
       Refusal::TooLarge,
       3 * GiB,
       2 * GiB - 1},
      {"the kept copy fits beside it", 3 * MiB, noLinks, Refusal::None, 0, 0, 2 * MiB},
      {"the kept copy does not", 3 * MiB, noLinks, Refusal::NoRoom, 6 * MiB, 5 * MiB, 3 * MiB},
      {"each file takes its last unit whole", 1, {true, 4 * KiB, 4096, 0, false, false}, Refusal::NoRoom, 8 * KiB,
       4 * KiB, 1},
      {"a kept link takes no room", 3 * MiB, links, Refusal::None, 0, 0, 3 * MiB},
  };
  for (const Case& c : cases) {
    const os::RoomVerdict v = os::JudgeRoom(c.size, c.volume, c.kept);
    EXPECT_EQ(v.refusal, c.refusal) << c.what;
    EXPECT_EQ(v.needed, c.needed) << c.what;
    EXPECT_EQ(v.available, c.available) << c.what;
  }
}

// The real disk of a real folder: some free space, a unit, and the check
// letting a small file through, handing back what it learnt of the disk; a
// failing query lets the copy go ahead and hands back nothing learnt.
TEST(Volume, QueriesTheFolderAndGoesAheadWhereItCannot) {
  testing_support::TempDir dir;
  const std::string folder = dir.Folder();
  Volume v;
  ASSERT_EQ(os::QueryVolume(folder, v), 0);
  EXPECT_TRUE(v.knowsSpace);
  EXPECT_GT(v.available, 0u);
  const os::Room small = os::CheckRoom(folder, 1, {});
  EXPECT_TRUE(small.result.ok);
  EXPECT_TRUE(small.volume.knowsSpace);
  EXPECT_GT(small.volume.available, 0u);
  EXPECT_EQ(small.volume.unit, v.unit);
  EXPECT_EQ(small.volume.largestFile, v.largestFile);
  EXPECT_EQ(small.volume.keepsValidLength, v.keepsValidLength);
  EXPECT_NE(os::QueryVolume(folder + "no such folder", v), 0);
  const os::Room nowhere = os::CheckRoom(folder + "no such folder", 1, {});
  EXPECT_TRUE(nowhere.result.ok);
  EXPECT_FALSE(nowhere.volume.knowsSpace);
  EXPECT_TRUE(nowhere.volume.keepsValidLength);
  // More than any disk here has: refused, with the amounts.
  const os::Room huge = os::CheckRoom(folder, std::uint64_t{1} << 62, {});
  const os::CopyResult& r = huge.result;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.step, os::CopyStep::CheckRoom);
  EXPECT_EQ(r.refusal, Refusal::NoRoom);
  EXPECT_GE(r.needed, std::uint64_t{1} << 62);
  EXPECT_LT(r.available, r.needed);
  EXPECT_TRUE(huge.volume.knowsSpace);
  // The fault hook stands for a query that failed: nothing learnt.
  const os::Room failed = os::CheckRoom(folder, std::uint64_t{1} << 62, [](os::CopyStep) { return 5; });
  EXPECT_TRUE(failed.result.ok);
  EXPECT_FALSE(failed.volume.knowsSpace);
  EXPECT_EQ(failed.volume.available, 0u);
}

}  // namespace
