// Loaded into the unpacked Linux program with LD_PRELOAD, so that the shipped
// file itself is what gets tested: once its window shows, types the folder
// named by DBBACKUP_PROBE_BACKUP_TO, clicks 确定保存, writes what the box says
// (and the application version) to DBBACKUP_PROBE_REPORT, then closes the
// window. The program reads no environment; only this probe does.
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

void Report(const QString& line) {
  QFile file(qEnvironmentVariable("DBBACKUP_PROBE_REPORT"));
  if (file.open(QIODevice::Append)) file.write((line + QLatin1Char('\n')).toUtf8());
}

QWidget* MainForm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("Form1") && w->isVisible()) return w;
  }
  return nullptr;
}

void Fail(const QString& why) {
  Report(QStringLiteral("error=") + why);
  QCoreApplication::exit(3);
}

void BackUp(QWidget* form) {
  Report(QStringLiteral("version=") + QCoreApplication::applicationVersion());
  auto* edit = form->findChild<QLineEdit*>(QStringLiteral("Edit1"));
  auto* button = form->findChild<QPushButton*>(QStringLiteral("Button1"));
  if (!edit || !button) return Fail(QStringLiteral("no Edit1 or Button1"));
  edit->setText(qEnvironmentVariable("DBBACKUP_PROBE_BACKUP_TO"));
  // The click runs the box modally: answer it from a timer meanwhile.
  int boxes = 0;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // A copy slowed by a busy machine shows its progress dialog: it goes by itself.
    if (!dialog || !dialog->isVisible() || qobject_cast<QProgressDialog*>(dialog)) return;
    ++boxes;
    auto* box = qobject_cast<QMessageBox*>(dialog);
    Report(QStringLiteral("box=") + (box ? box->text() : QStringLiteral("(not a message box)")));
    dialog->done(QMessageBox::Ok);
  });
  answer.start(20);
  button->click();
  answer.stop();
  if (boxes != 1) return Fail(QStringLiteral("%1 boxes came up, not one").arg(boxes));
  form->close();
}

void WaitForTheWindow(int triesLeft) {
  if (QWidget* form = MainForm()) return BackUp(form);
  if (triesLeft == 0) return Fail(QStringLiteral("no window Form1"));
  QTimer::singleShot(50, [triesLeft] { WaitForTheWindow(triesLeft - 1); });
}

// Called from the QApplication's constructor; runs once its loop does.
void Start() {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { WaitForTheWindow(200); }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
