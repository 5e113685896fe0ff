// The new file read back from the disk on Windows.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "os/win32/files.h"

namespace os::copy {

// The temporary read back past the system's cache, through a handle of its
// own on the same file (opened with it), and compared with the source block
// by block. Reads without the cache take whole sectors at sector offsets:
// every read asks for a whole block, and the file's end gives the tail.
bool ReadBack(Files& f, const Watch& watch, Outcome& out) {
  if (!Step(f.fault, CopyStep::ReadBack, FALSE, [&] {
        SetLastError(f.readBackError);
        return static_cast<BOOL>(static_cast<bool>(f.readBack));
      })) {
    return out.Fail(CopyStep::ReadBack);
  }
  const Handle device(f.readBack.Release());  // closed when the read-back ends
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(f.in.get(), start, nullptr, FILE_BEGIN)) return out.Fail(CopyStep::Read);
  if (!f.buffers) f.buffers = std::make_unique<AlignedBuffer>(2 * kPiece);
  std::uint8_t* expected = f.buffers->get();
  if (!expected) return out.Fail(CopyStep::ReadBack);
  std::uint8_t* found = expected + kPiece;
  const auto total = static_cast<std::uint64_t>(f.before.size);
  if (!watch(0, total)) return false;
  for (std::uint64_t done = 0; done < total;) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(kPiece, total - done));
    DWORD fromSource = 0, fromDisk = 0;
    if (!DataStep(f, CopyStep::Read, [&] { return ReadFile(f.in.get(), expected, want, &fromSource, nullptr); })) {
      return FailData(f, CopyStep::Read, out);
    }
    if (!DataStep(f, CopyStep::ReadBack, [&] { return ReadFile(device.get(), found, kPiece, &fromDisk, nullptr); })) {
      return FailData(f, CopyStep::ReadBack, out);
    }
    const Found same = CompareBlock(found, fromDisk, expected, fromSource, want);
    if (same != Found::Same) return ReadBackDiffers(same == Found::SourceShort, CopyStep::Read, out);
    done += want;
    if (!watch(done, total)) return false;
  }
  return true;
}

}  // namespace os::copy
