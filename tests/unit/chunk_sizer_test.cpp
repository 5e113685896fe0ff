// How large the copy's chunks are, given how long the chunks before took to
// reach the disk. Durations are given, not measured.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "os/copy_file.h"

namespace {

using os::copy::ChunkSizer;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
constexpr std::uint64_t kMiB = 1 << 20;

// Chunks on a device that takes `bytesPerSecond`, each timed as it would
// take there; the size asked for after `rounds` of them.
std::size_t Settled(ChunkSizer& sizer, double bytesPerSecond, int rounds = 20) {
  for (int i = 0; i < rounds; ++i) {
    const std::size_t n = sizer.Next();
    sizer.Took(n, nanoseconds(static_cast<std::int64_t>(n / bytesPerSecond * 1e9)));
  }
  return sizer.Next();
}

TEST(ChunkSizer, AboutAQuarterSecondOfTheDeviceWithinItsBounds) {
  struct Case {
    const char* what;
    double bytesPerSecond;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"slow stick, 20 MB/s: 5 MB, whole MiB below it", 20e6, 4 * kMiB},
      {"USB 2 stick, 8 MB/s", 8e6, 1 * kMiB},
      {"very slow, 1 MB/s: never below the least", 1e6, 1 * kMiB},
      {"hard disk, 160 MB/s: 40 MB", 160e6, 38 * kMiB},
      {"fast disk, 2 GB/s: never above the most", 2e9, 64 * kMiB},
  };
  for (const Case& c : cases) {
    ChunkSizer sizer;
    EXPECT_EQ(Settled(sizer, c.bytesPerSecond), c.expected) << c.what;
  }
}

TEST(ChunkSizer, StartsSmallAndGrowsAtMostTwofoldPerChunk) {
  ChunkSizer sizer;
  EXPECT_EQ(sizer.Next(), kMiB);
  // A device's own cache that takes the first megabytes at once must not
  // make the next chunk seconds long on the slow device behind it.
  for (const std::uint64_t next : {2, 4, 8, 16, 32, 64, 64}) {
    sizer.Took(sizer.Next(), milliseconds(1));
    EXPECT_EQ(sizer.Next(), next * kMiB);
  }
  // Too quick to be timed at all counts as fast.
  ChunkSizer instant;
  instant.Took(kMiB, nanoseconds(0));
  EXPECT_EQ(instant.Next(), 2 * kMiB);
}

TEST(ChunkSizer, ShrinksAtOnceWhenTheDeviceSlowsDown) {
  ChunkSizer sizer;
  ASSERT_EQ(Settled(sizer, 2e9), 64 * kMiB);
  // The stick's cache is full: 64 MiB took 4 s (16.8 MB/s).
  sizer.Took(64 * kMiB, milliseconds(4000));
  EXPECT_EQ(sizer.Next(), 4 * kMiB);
  sizer.Took(4 * kMiB, milliseconds(4000));
  EXPECT_EQ(sizer.Next(), kMiB);
}

TEST(ChunkSizer, AChunkThatReachedNoDiskYetTeachesNothing) {
  ChunkSizer sizer;
  sizer.Took(kMiB, milliseconds(10));
  const std::size_t before = sizer.Next();
  // The first chunk of a pipelined writeback: written, none of it settled.
  sizer.Took(0, milliseconds(1));
  sizer.Took(0, milliseconds(5000));
  EXPECT_EQ(sizer.Next(), before);
}

}  // namespace
