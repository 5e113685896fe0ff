// Writes a picture for the docs to the PNG file named on the command line:
// the main window's client area as shown, or with --progress (--verifying)
// the progress dialog of a backup made slow by the fault hook, part way
// through its writing (its read-back), once its second line tells the time
// left, or with --box the box of a backup started from a folder without the
// database, which names that folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/app_path.h"
#include "backup/operations.h"
#include "os/os.h"
#include "ui/form1.h"
#include "vcl/forms.h"

namespace {

bool GrabProgress(TForm1& form, const QString& out, bool verifying) {
  QTemporaryDir program, target;
  QFile database(QDir(program.path()).filePath(QStringLiteral("Table1.mdb")));
  // Eight calls of the engine's system copy (one per MiB), each made slow
  // enough that the time left is told (after the first seconds) before the
  // bar is half full; for the read-back 32, and each MiB read back a
  // quarter as slow, as the bar's shares assume, so that its stage lasts
  // long enough for a time left of some seconds.
  const int kSize = verifying ? 32 << 20 : 8 << 20;
  if (!program.isValid() || !target.isValid() || !database.open(QIODevice::WriteOnly) ||
      database.write(QByteArray(kSize, 'x')) != kSize) {
    std::fprintf(stderr, "cannot make the database to copy\n");
    return false;
  }
  database.close();
  const os::FaultHook slow = [verifying](os::CopyStep step) {
    if (step == os::CopyStep::SystemCopy) std::this_thread::sleep_for(std::chrono::milliseconds(verifying ? 500 : 600));
    if (step == os::CopyStep::ReadBack && verifying) std::this_thread::sleep_for(std::chrono::milliseconds(125));
    return 0;
  };
  bool saved = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QProgressDialog*>(modal)) {
      // Near half way with the time left, then Cancel: the picture shows the
      // bar part filled and both lines.
      const int from = verifying ? dialog->maximum() * 17 / 20 : dialog->maximum() * 2 / 5;
      if (saved || dialog->value() < from || !dialog->labelText().contains(QStringLiteral("剩余约")) ||
          dialog->labelText().startsWith(QStringLiteral("正在校验")) != verifying) {
        return;
      }
      saved = dialog->grab().save(out);
      if (!saved) std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
      if (auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"))) cancel->click();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      box->done(0);
    }
  });
  timer.start();
  backup::BackUp(form, program.path().toStdString() + "/", target.path().toStdString(), slow);
  if (!saved) std::fprintf(stderr, "no progress dialog half way\n");
  return saved;
}

bool GrabBox(TForm1& form, const QString& out) {
  QTemporaryDir top, target;
  const QString program = QDir(top.path()).filePath(QStringLiteral("公司 资料/财务数据库"));
  if (!top.isValid() || !target.isValid() || !QDir().mkpath(program)) {
    std::fprintf(stderr, "cannot make the program's folder\n");
    return false;
  }
  bool saved = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      saved = box->grab().save(out);
      if (!saved) std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
      box->done(0);
    }
  });
  timer.start();
  backup::BackUp(form, program.toStdString() + "/", target.path().toStdString());
  if (!saved) std::fprintf(stderr, "no box\n");
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  const bool verifying = argc == 3 && std::strcmp(argv[1], "--verifying") == 0;
  const bool progress = verifying || (argc == 3 && std::strcmp(argv[1], "--progress") == 0);
  const bool box = argc == 3 && std::strcmp(argv[1], "--box") == 0;
  if (argc != 2 && !progress && !box) {
    std::fprintf(stderr, "usage: %s [--progress | --verifying | --box] OUTPUT.png\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[argc - 1]);
  vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
  TForm1& form = application.CreateForm<TForm1>();
  form.Show();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() != QLatin1String("Form1")) continue;
    // Active, so the focused text box shows its caret the way a user sees it.
    if (!QTest::qWaitForWindowActive(window)) std::fprintf(stderr, "window never became active\n");
    QTest::qWait(100);
    if (progress) return GrabProgress(form, out, verifying) ? 0 : 1;
    if (box) return GrabBox(form, out) ? 0 : 1;
    if (window->grab().save(out)) return 0;
    std::fprintf(stderr, "cannot write %s\n", argv[argc - 1]);
    return 1;
  }
  std::fprintf(stderr, "no window Form1\n");
  return 1;
}
