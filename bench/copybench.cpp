// Runs the program's copy engine once: copybench SOURCE DESTINATION.
// Exit code 0 when the copy is complete and on disk, 1 otherwise.
#include <cstdio>

#include "os/os.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copybench SOURCE DESTINATION\n");
    return 2;
  }
  return os::CopyFileReplacing(argv[1], argv[2]) ? 0 : 1;
}
