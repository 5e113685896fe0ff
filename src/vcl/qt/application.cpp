// The application object over Qt: the QApplication, the main loop and the
// application-level boxes.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <utility>

#include "vcl/qt/qt.h"
// The program's icon, the same pixels as the Windows program's MAINICON.
#include "dbbackup.xpm"

namespace vcl {
namespace {

// main() has no command line to hand on, and Qt keeps these for its lifetime.
int argc = 1;
char programName[] = "dbbackup";
char* argv[] = {programName, nullptr};

}  // namespace

struct TApplication::Impl {
  QApplication application{argc, argv};
  // The boxes' buttons in the user's language, as the system's own are.
  QTranslator translator;
  qt::KeysDown keysDown;  // after the application, which it watches

  Impl() {
    QCoreApplication::setApplicationVersion(QStringLiteral(DBBACKUP_VERSION));
    // Every window of the program carries it.
    QApplication::setWindowIcon(QIcon(QPixmap(kDbbackupIcon)));
    if (translator.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QApplication::installTranslator(&translator);
    }
  }
};

namespace qt {
KeysDown& KeysDownIn(const TApplication& application) { return application.GetImpl().keysDown; }
}  // namespace qt

TApplication::TApplication(std::string title) : title_(std::move(title)), impl_(std::make_unique<Impl>()) {}

// The forms' widgets go before the QApplication does.
TApplication::~TApplication() { DestroyForms(); }

void TApplication::Run() {
  TForm* main = MainForm();
  if (!main) return;
  main->Show();
  qt::FormWindow& window = *main->GetImpl().window;
  window.onClosed = [] { QCoreApplication::quit(); };
  if (window.isVisible()) QApplication::exec();
  window.onClosed = nullptr;
}

// Modal over the whole application: Qt disables the other windows and gives
// the active window and its focus back when the box goes.
int TApplication::MessageBox(const std::string& text, const std::string& caption, int style) {
  return qt::ShowBox(qt::MainWindow(*this), impl_->keysDown, text, caption, style);
}

void TApplication::ShowException(const std::string& message) {
  constexpr int kIconStop = 0x10;
  MessageBox(message, title_, kIconStop);
}

}  // namespace vcl
