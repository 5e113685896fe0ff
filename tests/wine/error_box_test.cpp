// An error escaping a handler: the default error box, and the program goes on.
#include "program_test.h"

namespace drv {
namespace {

constexpr int kBoomButton = 100;

class ErrorBox : public ProgramTest {
 protected:
  fs::path ProgramFile() const override { return ProgramFromEnvironment("ERROR_BOX_EXE"); }
  std::wstring CopyName() const override { return L"ErrorBOX.probe.exe"; }
  std::wstring MainCaption() const override { return L"Boom"; }
};

TEST_F(ErrorBox, ShowsTheMessageAndTheProgramGoesOn) {
  // Twice: after the first box the program must still take clicks.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PostMessageW(Item(kBoomButton), BM_CLICK, 0, 0);
    const Box box = WaitForBox();
    // The title: the file name up to its first dot, lower-cased after the first letter.
    ASSERT_NO_FATAL_FAILURE(ExpectBox(box, "Errorbox", "boom", StandardIcon::Error, {IDOK}));
    ASSERT_TRUE(Press(box, IDOK));
    ASSERT_TRUE(child_->Running()) << "the program ended after the error";
    EXPECT_TRUE(IsWindowEnabled(main_));
  }
}

}  // namespace
}  // namespace drv
