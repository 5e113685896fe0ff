// Start-up: the application object, the main window, the message loop.
#include "app/app_path.h"
#include "os/dll_search.h"
#include "os/os.h"
#include "ui/form1.h"
#include "vcl/forms.h"

int main() {
  os::LoadSystemDllsOnly();
  {
    vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
    application.CreateForm<TForm1>();
    application.Run();
    application.DestroyForms();
  }
  AppPath.clear();
  return 0;
}
