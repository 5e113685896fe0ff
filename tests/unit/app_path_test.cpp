#include <gtest/gtest.h>

#include "app/app_path.h"

namespace {

using app::PathStyle;

struct FolderCase {
  const char* program;
  PathStyle style;
  const char* folder;
};

class ProgramFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ProgramFolderTest, FolderPartEndsInOneSeparator) {
  const FolderCase& c = GetParam();
  EXPECT_EQ(app::ProgramFolder(c.program, c.style), c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramFolderTest,
    ::testing::Values(FolderCase{"C:\\prog.exe", PathStyle::Windows, "C:\\"},
                      FolderCase{"D:\\Data Files\\Tools\\prog.exe", PathStyle::Windows, "D:\\Data Files\\Tools\\"},
                      FolderCase{"\\\\server\\share\\tools\\prog.exe", PathStyle::Windows, "\\\\server\\share\\tools\\"},
                      // A drive-relative path: up to the drive colon, then the separator.
                      FolderCase{"C:prog.exe", PathStyle::Windows, "C:\\"},
                      // 乗 is 81 5C in GBK: its second byte is never a separator.
                      FolderCase{"D:\\数据乗\\prog.exe", PathStyle::Windows, "D:\\数据乗\\"},
                      FolderCase{"D:\\工具乗", PathStyle::Windows, "D:\\"},
                      // Forward slashes are not folder separators of a module path.
                      FolderCase{"D:\\a/b.exe", PathStyle::Windows, "D:\\"},
                      FolderCase{"/opt/db tools/dbbackup", PathStyle::Posix, "/opt/db tools/"},
                      FolderCase{"/dbbackup", PathStyle::Posix, "/"},
                      FolderCase{"/opt/C:x/dbbackup", PathStyle::Posix, "/opt/C:x/"}));

struct TitleCase {
  const char* program;
  PathStyle style;
  const char* title;
};

class ApplicationTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ApplicationTitleTest, NameCutAtFirstDotRestLowered) {
  const TitleCase& c = GetParam();
  EXPECT_EQ(app::ApplicationTitle(c.program, c.style), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ApplicationTitleTest,
    ::testing::Values(TitleCase{"D:\\Tools\\PROG.EXE", PathStyle::Windows, "Prog"},
                      TitleCase{"D:\\Tools\\my.db.tool.exe", PathStyle::Windows, "my"},
                      TitleCase{"D:\\Tools\\NoDot", PathStyle::Windows, "Nodot"},
                      TitleCase{"D:\\工具\\数据Backup.EXE", PathStyle::Windows, "数据backup"},
                      TitleCase{"C:\\dbbackup.exe", PathStyle::Windows, "dbbackup"},
                      TitleCase{"/usr/local/bin/DBBackup", PathStyle::Posix, "Dbbackup"},
                      // A backslash is an ordinary character in a POSIX name.
                      TitleCase{"/opt/A\\B.x", PathStyle::Posix, "A\\b"}));

TEST(EndsInSeparator, LooksAtTheLastCharacterOnly) {
  EXPECT_TRUE(app::EndsInSeparator("C:\\", PathStyle::Windows));
  EXPECT_FALSE(app::EndsInSeparator("D:\\备份乗", PathStyle::Windows));
  EXPECT_FALSE(app::EndsInSeparator("", PathStyle::Windows));
  EXPECT_TRUE(app::EndsInSeparator("/tmp/", PathStyle::Posix));
  EXPECT_FALSE(app::EndsInSeparator("C:\\", PathStyle::Posix));
}

}  // namespace
