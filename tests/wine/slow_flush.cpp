// The program's own window with every copy's flush slowed to 6 s, so that a
// test can press Cancel while it runs, even on a busy machine.
#include <chrono>
#include <thread>

#include "app/app_path.h"
#include "backup/operations.h"
#include "os/os.h"
#include "ui/form1.h"
#include "vcl/forms.h"

namespace {

int SlowFlush(os::CopyStep step) {
  if (step == os::CopyStep::Flush) std::this_thread::sleep_for(std::chrono::seconds(6));
  return 0;
}

class TSlowForm1 : public TForm1 {
 public:
  explicit TSlowForm1(vcl::TApplication& application) : TForm1(application) {
    Button1->OnClick = [this](vcl::TObject&) { backup::BackUp(*this, AppPath, Edit1->Text(), SlowFlush); };
    Button2->OnClick = [this](vcl::TObject&) { backup::Restore(*this, AppPath, Edit2->Text(), SlowFlush); };
  }
};

}  // namespace

int main() {
  {
    vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
    application.CreateForm<TSlowForm1>();
    application.Run();
    application.DestroyForms();
  }
  AppPath.clear();
  return 0;
}
