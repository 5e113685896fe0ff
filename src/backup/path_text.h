#pragma once

#include <functional>
#include <string>

#include "app/app_path.h"

namespace backup {

// What the rule asks of the system: whether a path is there, and the
// user's home folder. Tests answer with fakes.
struct PathLookup {
  std::function<bool(const std::string &)> exists;
  std::function<std::string()> home;
};
// The system's own answers.
PathLookup SystemLookup();

// The path a box's text names, as people paste it. First the blanks around
// it go (and on Windows one pair of quotes, as UnquotedPath says). On Linux
// then: a file:// address is its path, percent-decoded; a leading "~" or
// "~/" is the home folder; and quotes around it (" or ') go where the path
// without them is there and the text as it is is not, since a name may
// hold quotes. Blanks alone are left as they are.
std::string PathFromText(const std::string &text, app::PathStyle style = app::kNativePathStyle,
                         const PathLookup &lookup = SystemLookup());

// The path of a file:// address, percent-decoded; nothing when the text is
// no such address of this computer.
bool LocalPathOfUrl(const std::string &text, std::string &path);

}  // namespace backup
