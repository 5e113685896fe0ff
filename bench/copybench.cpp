// Runs the program's copy engine once: copybench [--progress] SOURCE DESTINATION.
// With --progress the engine reports to a callback that counts the reports,
// as the window's does, and the count is printed.
// Exit code 0 when the copy is complete and on disk, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "os/os.h"

int main(int argc, char** argv) {
  const bool withProgress = argc == 4 && std::string_view(argv[1]) == "--progress";
  if (argc != 3 && !withProgress) {
    std::fprintf(stderr, "usage: copybench [--progress] SOURCE DESTINATION\n");
    return 2;
  }
  const char* source = argv[argc - 2];
  const char* destination = argv[argc - 1];
  if (!withProgress) return os::CopyFileReplacing(source, destination) ? 0 : 1;

  unsigned long reports = 0;
  std::uint64_t last = 0;
  const os::Progress count = [&](std::uint64_t done, std::uint64_t, os::CopyPhase) {
    ++reports;
    last = done;
    return true;
  };
  const bool ok = static_cast<bool>(os::CopyFileReplacing(source, destination, {}, count));
  std::printf("%lu reports, last at %llu bytes\n", reports, static_cast<unsigned long long>(last));
  return ok ? 0 : 1;
}
