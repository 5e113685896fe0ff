#pragma once

#include <string>
#include <vector>

// Who holds a file: what the program can tell the user when another program
// keeps the database. Each OS has one implementation (win32/holders.cpp,
// posix/holders.cpp).
namespace os {

// The other programs that have path open, each named as the user knows it:
// its window's title, or failing that its file's name; each name once, in
// no set order. Empty when none is seen or the system cannot tell.
std::vector<std::string> ProgramsHolding(const std::string &path);

}  // namespace os
