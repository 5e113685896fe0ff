#include "app/app_path.h"

std::string AppPath;

namespace app {
namespace {

bool IsSeparator(char c, PathStyle style) {
  return style == PathStyle::Windows ? c == '\\' : c == '/';
}

// Index just past the folder part: the last separator, or on Windows the
// last drive colon, whichever comes later. UTF-8 continuation bytes are
// always >= 0x80, so scanning bytes can never hit half a character.
std::size_t FolderEnd(const std::string& path, PathStyle style) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (IsSeparator(c, style) || (style == PathStyle::Windows && c == ':')) return i;
  }
  return 0;
}

}  // namespace

const char* Separator(PathStyle style) { return style == PathStyle::Windows ? "\\" : "/"; }

bool EndsInSeparator(const std::string& path, PathStyle style) {
  return !path.empty() && IsSeparator(path.back(), style);
}

std::string ProgramFolder(const std::string& programPath, PathStyle style) {
  std::string folder = programPath.substr(0, FolderEnd(programPath, style));
  if (!EndsInSeparator(folder, style)) folder += Separator(style);
  return folder;
}

std::string ApplicationTitle(const std::string& programPath, PathStyle style) {
  std::size_t start = programPath.size();
  while (start > 0 && !IsSeparator(programPath[start - 1], style)) --start;
  std::string title = programPath.substr(start);
  if (const auto dot = title.find('.'); dot != std::string::npos) title.resize(dot);
  // Skip the first character (all of its UTF-8 bytes), then lower-case. Only
  // ASCII letters have case among the single-byte characters of the texts.
  std::size_t i = 1;
  while (i < title.size() && (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) ++i;
  for (; i < title.size(); ++i) {
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  }
  return title;
}

}  // namespace app
