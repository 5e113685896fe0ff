#pragma once

#include <functional>
#include <string>

// The few services the program needs from the operating system. Paths are
// UTF-8 texts; each OS has one implementation folder (win32/, posix/).
namespace os {

// Full path of the running program's file, as the system reports it for the
// running module (not derived from the current directory or argv).
std::string ModulePath();

// The calls the copy engine makes, in order. A test can make any one of them
// fail to prove that the destination survives.
enum class CopyStep {
  OpenSource,
  OpenDestination,  // only to compare identities when a destination exists
  CreateTemp,
  SystemCopy,  // copy_file_range on POSIX (refusal falls back to Read and
               // Write), CopyFileExW over the temporary file on Windows
  Read,
  Write,
  SetTimes,    // POSIX only: the system copy on Windows keeps the times
  ReopenTemp,  // Windows only: opened again after the system copy, to flush
  Flush,
  CloseTemp,
  Replace,
  SyncFolder,  // POSIX only: makes the rename itself durable
};

// Returns 0 to let the call go ahead, or an OS error code (errno, or a Win32
// error) that the call is then reported as having failed with.
using FaultHook = std::function<int(CopyStep)>;

// Copies source over destination so that the destination is at every moment
// either its old content or the complete new one: the data goes into a new,
// exclusively created temporary file beside the destination, is flushed to
// disk and then atomically renamed over it. Any failure removes the temporary
// file and leaves the destination untouched. A destination that is the
// source file itself (same file identity) is refused. Returns true only when
// the new content is complete and on disk.
bool CopyFileReplacing(const std::string& source, const std::string& destination,
                       const FaultHook& fault = {});

}  // namespace os
