// Paths as people paste them: the rule over a fake system, then over real
// folders.
#include "backup/path_text.h"

#include <gtest/gtest.h>

#include <set>

using app::PathStyle;

namespace {

// A system that has these paths and this home folder.
backup::PathLookup Fake(std::set<std::string> there, std::string home = "/home/李明") {
  return {[there](const std::string &path) { return there.count(path) > 0; }, [home] { return home; }};
}

TEST(PathFromText, LinuxFormsOfAPath) {
  const std::set<std::string> there = {"/srv/备份", "/srv/\"引号\"", "/home/李明/backup", "/home/李明", "/srv/a b"};
  const struct {
    const char *text;
    const char *path;
  } cases[] = {
      {"/srv/备份", "/srv/备份"},
      {"  /srv/备份\r\n", "/srv/备份"},
      // Quotes go where the path without them is there, and only then.
      {"\"/srv/备份\"", "/srv/备份"},
      {"'/srv/备份'", "/srv/备份"},
      {" \"/srv/a b\"\n", "/srv/a b"},
      {"\"/srv/缺\"", "\"/srv/缺\""},
      {"/srv/\"引号\"", "/srv/\"引号\""},
      {"\"/srv/备份'", "\"/srv/备份'"},
      {"\"\"", "\"\""},
      // The home folder.
      {"~", "/home/李明"},
      {"~/", "/home/李明/"},
      {"~/backup", "/home/李明/backup"},
      {"\"~/backup\"", "/home/李明/backup"},
      {"~other/backup", "~other/backup"},
      {"/srv/~/x", "/srv/~/x"},
      // An address, as a file manager's drop or its "copy" gives it.
      {"file:///srv/%E5%A4%87%E4%BB%BD", "/srv/备份"},
      {"file:///srv/a%20b/", "/srv/a b/"},
      {"FILE:///srv/x", "/srv/x"},
      {"file://localhost/srv/x", "/srv/x"},
      {"file:///srv/100%", "/srv/100%"},
      {"file:///srv/%zz", "/srv/%zz"},
      {"\"file:///srv/%E5%A4%87%E4%BB%BD\"", "/srv/备份"},
      {"file://server/share/x", "file://server/share/x"},
      {"file:/srv/x", "file:/srv/x"},
      // Blanks alone stay, for the caller to tell apart from "".
      {"  ", "  "},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(backup::PathFromText(c.text, PathStyle::Posix, Fake(there)), c.path) << c.text;
}

TEST(PathFromText, NoHomeFolderLeavesTheTilde) {
  EXPECT_EQ(backup::PathFromText("~/backup", PathStyle::Posix, Fake({}, "")), "~/backup");
  EXPECT_EQ(backup::PathFromText("~/backup", PathStyle::Posix, Fake({}, "/root/")), "/root/backup");
}

// Windows keeps its own rule: one pair of quotes always goes, nothing else.
TEST(PathFromText, WindowsAsBefore) {
  const auto lookup = Fake({});
  EXPECT_EQ(backup::PathFromText("\"D:\\备份\"", PathStyle::Windows, lookup), "D:\\备份");
  EXPECT_EQ(backup::PathFromText("~\\x", PathStyle::Windows, lookup), "~\\x");
  EXPECT_EQ(backup::PathFromText("'D:\\x'", PathStyle::Windows, lookup), "'D:\\x'");
}

}  // namespace
