#pragma once

#include <sys/stat.h>

namespace os::posix {

// Gives the new file `to` what decides who may use the file `from` that it
// replaces: its owner (or, where that cannot be given, its group), its
// extended attributes (access control lists among them) and its mode, in
// that order; without `from` (a file we may not read) all but the
// attributes. 0, or -1 with errno.
int KeepPermissions(int from, const struct stat& old, int to);

}  // namespace os::posix
