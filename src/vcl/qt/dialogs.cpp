// The standard dialogs and boxes over Qt. The file dialogs are Qt's own
// rather than the desktop's, so they look alike everywhere and tests can
// drive them.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <vector>

#include "vcl/qt/qt.h"

namespace vcl {
namespace qt {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QMessageBox::Icon BoxIcon(int style) {
  switch (style & 0xF0) {
    case 0x10:
      return QMessageBox::Critical;
    case 0x20:
      return QMessageBox::Question;
    case 0x30:
      return QMessageBox::Warning;
    case 0x40:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

std::vector<QMessageBox::StandardButton> BoxButtons(int style) {
  switch (style & 0x0F) {
    case 0x01:
      return {QMessageBox::Ok, QMessageBox::Cancel};
    case 0x03:
      return {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
    case 0x04:
      return {QMessageBox::Yes, QMessageBox::No};
    default:
      return {QMessageBox::Ok};
  }
}

// The system's numbers for the buttons.
int ButtonResult(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok:
      return 1;
    case QMessageBox::Cancel:
      return 2;
    case QMessageBox::Yes:
      return 6;
    case QMessageBox::No:
      return 7;
    default:
      return 0;
  }
}

// Runs a modal dialog. Qt disables the other windows meanwhile; afterwards
// the owner's window gets the activation and its focus back, which not
// every platform does by itself. Both are taken from the owner: right after
// another box, the application's active window and focus may still be
// nobody's.
int RunModal(QDialog& dialog) {
  QWidget* owner = dialog.parentWidget() ? dialog.parentWidget()->window() : QApplication::activeWindow();
  const QPointer<QWidget> active = owner;
  const QPointer<QWidget> focus = owner ? owner->focusWidget() : QApplication::focusWidget();
  const int result = dialog.exec();
  if (active) active->activateWindow();
  if (focus) focus->setFocus(Qt::ActiveWindowFocusReason);
  return result;
}

// A Yes/No box wants one of its two answers: Escape and closing the window
// give none, as on the system's own boxes.
class AnswerRequired : public QObject {
 public:
  explicit AnswerRequired(QMessageBox& box) : box_(box) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
    if (event->type() == QEvent::Close && !box_.clickedButton()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QMessageBox& box_;
};

}  // namespace

FreshKeysOnly::FreshKeysOnly(QWidget& window) : window_(window) {
  QCoreApplication::instance()->installEventFilter(this);
}

FreshKeysOnly::~FreshKeysOnly() { QCoreApplication::instance()->removeEventFilter(this); }

bool FreshKeysOnly::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != &window_) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->isAutoRepeat()) {
    // Accepted as an override too, so that no shortcut (Escape) takes it.
    event->accept();
    return true;
  }
  if (type == QEvent::KeyRelease) return !pressed_.remove(key->key());
  pressed_.insert(key->key());
  return false;
}

int ShowBox(QWidget* parent, const std::string& text, const std::string& caption, int style) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  QMessageBox box(parent);
  box.setWindowTitle(Q(caption));
  box.setTextFormat(Qt::PlainText);
  // After an empty line come the details: Qt's informative text.
  const auto paragraph = text.find("\n\n");
  box.setText(Q(text.substr(0, paragraph)));
  if (paragraph != std::string::npos) box.setInformativeText(Q(text.substr(paragraph + 2)));
  box.setIcon(BoxIcon(style));
  const auto buttons = BoxButtons(style);
  for (QMessageBox::StandardButton b : buttons) box.addButton(b);
  // The default-button bits count from the first button.
  const std::size_t defaultIndex = static_cast<std::size_t>(style >> 8) & 0x0F;
  box.setDefaultButton(buttons[defaultIndex < buttons.size() ? defaultIndex : 0]);
  AnswerRequired answerRequired(box);
  if ((style & 0x0F) == 0x04) {
    box.setWindowFlag(Qt::WindowCloseButtonHint, false);
    box.installEventFilter(&answerRequired);
  }
  FreshKeysOnly freshKeys(box);
  RunModal(box);
  return box.clickedButton() ? ButtonResult(box.standardButton(box.clickedButton())) : 0;
}

}  // namespace qt

void ShowMessage(TApplication& application, const std::string& text) {
  QDialog dialog(qt::MainWindow(application));
  dialog.setWindowTitle(qt::Q(application.Title()));
  auto* label = new QLabel(qt::Q(text), &dialog);
  label->setObjectName(QStringLiteral("Message"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // Wrapped at half the screen width, the label as large as the text.
  const QRect screen = dialog.screen()->geometry();
  const QRect textRect = label->fontMetrics().boundingRect(QRect(0, 0, screen.width() / 2, 0),
                                                           Qt::TextWordWrap | Qt::TextExpandTabs, qt::Q(text));
  label->setFixedSize(textRect.size());
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(label);
  layout->addWidget(ok, 0, Qt::AlignHCenter);

  // Centred on the screen, frame included where the platform tells it.
  dialog.adjustSize();
  dialog.winId();
  const QMargins frame = dialog.windowHandle() ? dialog.windowHandle()->frameMargins() : QMargins();
  const QSize outer = dialog.size().grownBy(frame);
  dialog.move(screen.x() + (screen.width() - outer.width()) / 2, screen.y() + (screen.height() - outer.height()) / 2);
  // Enter presses OK, Escape and the close box leave the same way.
  qt::FreshKeysOnly freshKeys(dialog);
  qt::RunModal(dialog);
}

int MessageBox(TForm& owner, const std::string& text, const std::string& caption, int style) {
  return qt::ShowBox(qt::WindowOf(owner), text, caption, style);
}

bool SelectDirectory(TForm& owner, const std::string& title, std::string& folder) {
  QFileDialog dialog(qt::WindowOf(owner), qt::Q(title));
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  // Nothing chosen beforehand: not even the folder Qt remembers from the
  // last file dialog. The user's own files are the top to start from.
  dialog.setDirectory(QDir::homePath());
  if (qt::RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  folder = QDir::toNativeSeparators(dialog.selectedFiles().front()).toStdString();
  return true;
}

bool TOpenDialog::Execute() {
  QFileDialog dialog(qt::WindowOf(owner_));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Any name goes, a typed one of a file that does not exist yet included.
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!FileName.empty()) dialog.selectFile(qt::Q(FileName));
  if (qt::RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = QDir::toNativeSeparators(dialog.selectedFiles().front()).toStdString();
  return true;
}

}  // namespace vcl
