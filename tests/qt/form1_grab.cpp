// Writes a picture for the docs to the PNG file named on the command line:
// the main window's client area as shown, or with --progress (--verifying)
// the progress dialog of a backup made slow by the fault hook, part way
// through its writing (its read-back), once its second line tells the time
// left; with --box the box of a backup started from a folder without the
// database, which names that folder; with --made-database the box of a
// restore into a program folder without a database, with --missing-folder
// that of a backup into a folder on a stick that is not plugged in; with
// --question the restore's question over an older database, with --kept the
// box after it, which says where the replaced database went.
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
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
#include <functional>
#include <thread>

#include "app/app_path.h"
#include "backup/operations.h"
#include "os/holders.h"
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

// Answers a question with Yes and grabs the box that comes after it; or
// grabs the question itself and answers No.
bool GrabResultBox(const std::function<void()>& action, const QString& out, bool question = false) {
  bool saved = false;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (QAbstractButton* yes = box->button(QMessageBox::Yes); yes && !question) {
      yes->click();
      return;
    }
    QTest::qWait(100);  // laid out and painted
    saved = box->grab().save(out);
    if (!saved) std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
    box->done(0);
  });
  timer.start();
  action();
  return saved;
}

bool GrabBox(TForm1& form, const QString& out) {
  QTemporaryDir top, target;
  const QString program = QDir(top.path()).filePath(QStringLiteral("公司 资料/财务数据库"));
  if (!top.isValid() || !target.isValid() || !QDir().mkpath(program)) {
    std::fprintf(stderr, "cannot make the program's folder\n");
    return false;
  }
  return GrabResultBox([&] { backup::BackUp(form, program.toStdString() + "/", target.path().toStdString()); }, out);
}

bool GrabMadeDatabase(TForm1& form, const QString& out) {
  QTemporaryDir downloads(QDir::tempPath() + QStringLiteral("/下载-XXXXXX")), backups;
  const QString archive = QDir(backups.path()).filePath(QStringLiteral("Table1 备份.mdb"));
  QFile file(archive);
  if (!downloads.isValid() || !backups.isValid() || !file.open(QIODevice::WriteOnly) || file.write("db", 2) != 2) {
    std::fprintf(stderr, "cannot make the backup to restore\n");
    return false;
  }
  file.close();
  return GrabResultBox(
      [&] { backup::Restore(form, downloads.path().toStdString() + "/", archive.toStdString()); }, out);
}

// A restore from an older backup on a stick over the database.
bool GrabRestore(TForm1& form, const QString& out, bool question) {
  QTemporaryDir program, stick;
  const QString archive = QDir(stick.path()).filePath(QStringLiteral("Table1.mdb"));
  QFile database(QDir(program.path()).filePath(QStringLiteral("Table1.mdb"))), file(archive);
  if (!program.isValid() || !stick.isValid() || !database.open(QIODevice::WriteOnly) ||
      database.write(QByteArray(5 * 1024 * 1024 + 300, 'd')) <= 0 || !file.open(QIODevice::ReadWrite) ||
      file.write(QByteArray(3 * 1024 * 1024 + 5000, 'b')) <= 0 ||
      !file.setFileTime(QDateTime::currentDateTime().addDays(-9), QFileDevice::FileModificationTime)) {
    std::fprintf(stderr, "cannot make the database and its backup\n");
    return false;
  }
  database.close();
  file.close();
  return GrabResultBox([&] { backup::Restore(form, program.path().toStdString() + "/", archive.toStdString()); }, out,
                       question);
}

bool GrabMissingFolder(TForm1& form, const QString& out) {
  QTemporaryDir program;
  QFile database(QDir(program.path()).filePath(QStringLiteral("Table1.mdb")));
  if (!program.isValid() || !database.open(QIODevice::WriteOnly) || database.write("db", 2) != 2) {
    std::fprintf(stderr, "cannot make the database\n");
    return false;
  }
  database.close();
  // A stick's place where none is plugged in; elsewhere a folder of a folder that is not there.
  const std::string folder =
      QDir(QStringLiteral("/media")).exists() ? "/media/用户/U 盘/备份" : QDir::tempPath().toStdString() + "/不在/备份";
  return GrabResultBox([&] { backup::BackUp(form, program.path().toStdString() + "/", folder); }, out);
}

// The old backup typed where its folder belongs.
bool GrabFileAsFolder(TForm1& form, const QString& out) {
  QTemporaryDir program, backups;
  const QString folder = QDir(backups.path()).filePath(QStringLiteral("每日备份"));
  QFile database(QDir(program.path()).filePath(QStringLiteral("Table1.mdb")));
  QFile old(QDir(folder).filePath(QStringLiteral("Table1.mdb")));
  if (!program.isValid() || !backups.isValid() || !QDir().mkpath(folder) || !database.open(QIODevice::WriteOnly) ||
      database.write("db", 2) != 2 || !old.open(QIODevice::WriteOnly) || old.write("db", 2) != 2) {
    std::fprintf(stderr, "cannot make the folders\n");
    return false;
  }
  database.close();
  old.close();
  return GrabResultBox([&] { backup::BackUp(form, program.path().toStdString() + "/", old.fileName().toStdString()); },
                       out);
}

// A restore while another program (`sleep`, given the file by the shell)
// holds the database.
bool GrabHeld(TForm1& form, const QString& out) {
  QTemporaryDir program, backups;
  const QString live = QDir(program.path()).filePath(QStringLiteral("Table1.mdb"));
  const QString archive = QDir(backups.path()).filePath(QStringLiteral("Table1 备份.mdb"));
  QFile database(live), file(archive);
  if (!program.isValid() || !backups.isValid() || !database.open(QIODevice::WriteOnly) ||
      database.write("db", 2) != 2 || !file.open(QIODevice::WriteOnly) || file.write("db", 2) != 2) {
    std::fprintf(stderr, "cannot make the files\n");
    return false;
  }
  database.close();
  file.close();
  QProcess holder;
  holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<>\"$0\"; exec sleep 600"), live});
  for (int i = 0; i < 300 && os::ProgramsHolding(live.toStdString()).empty(); ++i) QTest::qWait(10);
  const bool saved = GrabResultBox(
      [&] { backup::Restore(form, program.path().toStdString() + "/", archive.toStdString()); }, out);
  holder.kill();
  holder.waitForFinished();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  const bool verifying = argc == 3 && std::strcmp(argv[1], "--verifying") == 0;
  const bool progress = verifying || (argc == 3 && std::strcmp(argv[1], "--progress") == 0);
  const bool box = argc == 3 && std::strcmp(argv[1], "--box") == 0;
  const bool madeDatabase = argc == 3 && std::strcmp(argv[1], "--made-database") == 0;
  const bool missingFolder = argc == 3 && std::strcmp(argv[1], "--missing-folder") == 0;
  const bool fileAsFolder = argc == 3 && std::strcmp(argv[1], "--file-as-folder") == 0;
  const bool held = argc == 3 && std::strcmp(argv[1], "--held") == 0;
  const bool question = argc == 3 && std::strcmp(argv[1], "--question") == 0;
  const bool kept = argc == 3 && std::strcmp(argv[1], "--kept") == 0;
  if (argc != 2 && !progress && !box && !madeDatabase && !missingFolder && !fileAsFolder && !held && !question &&
      !kept) {
    std::fprintf(stderr,
                 "usage: %s [--progress | --verifying | --box | --made-database | --missing-folder | --file-as-folder "
                 "| --held | --question | --kept] OUTPUT.png\n",
                 argv[0]);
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
    if (madeDatabase) return GrabMadeDatabase(form, out) ? 0 : 1;
    if (missingFolder) return GrabMissingFolder(form, out) ? 0 : 1;
    if (fileAsFolder) return GrabFileAsFolder(form, out) ? 0 : 1;
    if (held) return GrabHeld(form, out) ? 0 : 1;
    if (question || kept) return GrabRestore(form, out, question) ? 0 : 1;
    if (window->grab().save(out)) return 0;
    std::fprintf(stderr, "cannot write %s\n", argv[argc - 1]);
    return 1;
  }
  std::fprintf(stderr, "no window Form1\n");
  return 1;
}
