#include "backup/path_text.h"

#include "backup/operations.h"
#include "os/folders.h"

namespace backup {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%E5%A4%87" back to its bytes; a '%' not followed by two hex digits stays.
std::string PercentDecoded(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1, low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (text[i] == '%' && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "~" and "~/x" are the home folder; "~user" is left alone.
std::string WithHome(const std::string &path, const PathLookup &lookup) {
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
  std::string home = lookup.home();
  if (home.empty()) return path;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return path.size() == 1 ? home : home + path.substr(1);
}

std::string Resolved(const std::string &text, const PathLookup &lookup) {
  std::string path;
  return LocalPathOfUrl(text, path) ? path : WithHome(text, lookup);
}

bool Quoted(const std::string &text) {
  return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
}

}  // namespace

bool LocalPathOfUrl(const std::string &text, std::string &path) {
  const std::string scheme = "file://";
  if (text.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if ((text[i] | (text[i] >= 'A' && text[i] <= 'Z' ? 0x20 : 0)) != scheme[i]) return false;
  }
  // file:///x, or file://localhost/x: another computer's file is no path here.
  const std::size_t slash = text.find('/', scheme.size());
  if (slash == std::string::npos) return false;
  const std::string host = text.substr(scheme.size(), slash - scheme.size());
  if (!host.empty() && host != "localhost") return false;
  path = PercentDecoded(text.substr(slash));
  return true;
}

PathLookup SystemLookup() { return {os::Exists, os::HomeFolder}; }

std::string PathFromText(const std::string &text, app::PathStyle style, const PathLookup &lookup) {
  const std::string path = UnquotedPath(text, style);
  if (style == app::PathStyle::Windows || path.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return path;
  const std::string asIs = Resolved(path, lookup);
  if (!Quoted(path) || lookup.exists(asIs)) return asIs;
  const std::string inside = Resolved(path.substr(1, path.size() - 2), lookup);
  return !inside.empty() && lookup.exists(inside) ? inside : asIs;
}

}  // namespace backup
