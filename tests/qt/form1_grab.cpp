// Writes the main window's client area, as shown, to the PNG file named on
// the command line.
#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <cstdio>

#include "app/app_path.h"
#include "os/os.h"
#include "ui/form1.h"
#include "vcl/forms.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
  application.CreateForm<TForm1>().Show();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() != QLatin1String("Form1")) continue;
    // Active, so the focused text box shows its caret the way a user sees it.
    if (!QTest::qWaitForWindowActive(window)) std::fprintf(stderr, "window never became active\n");
    QTest::qWait(100);
    if (window->grab().save(QString::fromLocal8Bit(argv[1]))) return 0;
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "no window Form1\n");
  return 1;
}
