#pragma once

// Large test files that hold a few blocks of data and zeros between them,
// made sparse where the file system can make them so: a test of many GiB
// then writes only its blocks. sparse_file_posix.cpp and
// sparse_file_win32.cpp do it each system's way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Block {
  std::uint64_t at;
  std::string bytes;
};

// A file of `size` bytes, anew: the blocks at their offsets, zeros
// elsewhere. On Windows it is marked sparse before it grows (or made plain
// where the file system refuses the mark); POSIX systems leave holes by
// themselves. "" once written, else what failed.
std::string WriteSparseFile(const std::filesystem::path& p, std::uint64_t size, const std::vector<Block>& blocks);

// Whether the file system of `p` (a file or a folder) can hold sparse
// files: on Windows FILE_SUPPORTS_SPARSE_FILES of its volume, on POSIX a
// file system known to keep holes.
struct SparseSupport {
  bool sparse = false;
  std::string fileSystem;  // its name, to say where a check does not apply
  std::string error;       // "" when it could be asked
};
SparseSupport SparseSupportOf(const std::filesystem::path& p);

// The bytes of the disk that a file takes; nothing where that cannot be
// asked.
std::optional<std::uint64_t> DiskTakenBy(const std::filesystem::path& file);

}  // namespace testing_support
