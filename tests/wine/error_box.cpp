// A form with one button whose handler throws: what the user sees of an
// error that nothing else catches.
#include <array>
#include <stdexcept>

#include "app/app_path.h"
#include "os/os.h"
#include "vcl/forms.h"

namespace {

constexpr std::array<vcl::ControlSpec, 1> kControls{{
    {"Button1", vcl::ControlKind::Button, 8, 8, 75, 25, "Boom", 0, false},
}};

constexpr vcl::FormSpec kForm{"Boom", 100, 100, 200, 100, "MS Sans Serif", -13, 96, 16, kControls};

class TBoomForm : public vcl::TForm {
 public:
  explicit TBoomForm(vcl::TApplication& application) : vcl::TForm(application, kForm) {
    Find<vcl::TButton>("Button1").OnClick = [](vcl::TObject&) { throw std::runtime_error("boom"); };
  }
};

}  // namespace

int main() {
  vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
  application.CreateForm<TBoomForm>();
  application.Run();
  return 0;
}
