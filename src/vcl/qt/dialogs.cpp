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
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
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

// Qt may end a line between any two Chinese characters, inside a word
// ("然后重" / "试"). A word joiner between each two of them leaves it only
// the places between words that the text itself has: after punctuation, at
// a space, after a path's separator. The program's sentences keep their
// clauses short enough for that.
bool IsHan(QChar c) { return !c.isSurrogate() && c.script() == QChar::Script_Han; }

QString KeptWhole(const QString& text) {
  QString kept;
  kept.reserve(text.size() * 2);
  for (int i = 0; i < text.size(); ++i) {
    if (i > 0 && IsHan(text[i - 1]) && IsHan(text[i])) kept += QChar(0x2060);
    kept += text[i];
  }
  return kept;
}

// A path in a box's text runs from a '/' that starts a word to the end of
// its clause: names may hold blanks, a sentence goes on after full-width
// punctuation.
bool EndsClause(QChar c) {
  return c == QChar::LineSeparator || QStringLiteral("，。；：、！？（）“”「」《》").contains(c);
}

struct Span {
  int start, end;
};

std::vector<Span> Paths(const QString& text) {
  std::vector<Span> paths;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('/')) continue;
    const QChar before = i > 0 ? text[i - 1] : QChar(QChar::Space);
    if (before.isLetterOrNumber() || QStringLiteral("._-~/").contains(before)) continue;
    int end = i;
    while (end < text.size() && !EndsClause(text[end])) ++end;
    const int next = end;
    while (text[end - 1].isSpace()) --end;
    paths.push_back({i, end});
    i = next;
  }
  return paths;
}

// Where a line may end, at or after position.
int NextBreak(const QString& text, int position) {
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  breaks.setPosition(position);
  if (breaks.isAtBoundary()) return position;
  const qsizetype next = breaks.toNextBoundary();
  return next < 0 ? static_cast<int>(text.size()) : static_cast<int>(next);
}

// The text wrapped at a width as a word-wrapping label wraps it.
void WrapAt(QTextLayout& layout, int width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
  layout.endLayout();
}

// The width, from `from` (what the label has) to `limit`, at which each path
// in the text stays on one line; for a path too long for that, the widest at
// which it is broken only after a separator; failing both, `limit`.
int WidthForPaths(const QString& shown, const QFont& font, int from, int limit) {
  QString text = shown;
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  const std::vector<Span> paths = Paths(text);
  if (paths.empty() || limit <= from) return from;
  // As wide as the layout makes that part on a line of its own.
  const auto extent = [&](int start, int end) {
    QTextLayout part(text.mid(start, end - start), font);
    part.beginLayout();
    part.createLine().setNumColumns(end - start);
    part.endLayout();
    return static_cast<int>(std::ceil(part.lineAt(0).naturalTextWidth()));
  };
  // Wider until the line that holds each path holds all of it, up to where
  // a line may end after it (not before a closing bracket).
  for (int width = from; width <= limit;) {
    QTextLayout layout(text, font);
    WrapAt(layout, width);
    bool broken = false;
    int need = width + 1;
    for (const Span& path : paths) {
      const QTextLine first = layout.lineForTextPosition(path.start);
      if (first.lineNumber() == layout.lineForTextPosition(path.end - 1).lineNumber()) continue;
      broken = true;
      need = std::max(need, extent(first.textStart(), NextBreak(text, path.end)));
    }
    if (!broken) return width;
    width = need;
  }
  // Narrower from the limit until every line that ends inside a path ends
  // after a separator: at the last place on that line where one may end so,
  // or before the path.
  for (int width = limit; width > from;) {
    QTextLayout layout(text, font);
    WrapAt(layout, width);
    int need = width;
    for (const Span& path : paths) {
      const int first = layout.lineForTextPosition(path.start).lineNumber();
      const int last = layout.lineForTextPosition(path.end - 1).lineNumber();
      for (int n = first + 1; n <= last && need == width; ++n) {
        const int end = layout.lineAt(n).textStart();
        if (text[end - 1] == QLatin1Char('/')) continue;
        const int start = layout.lineAt(n - 1).textStart();
        int fits = -1;
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
        breaks.setPosition(start);
        for (qsizetype at = breaks.toNextBoundary(); at > start && at < end; at = breaks.toNextBoundary()) {
          if (at <= path.start || text[at - 1] == QLatin1Char('/')) fits = static_cast<int>(at);
        }
        if (fits < 0) return limit;  // a name wider than the line, or no break after a separator
        need = extent(start, fits);
      }
      if (need != width) break;
    }
    if (need == width) return width;
    width = std::min(need, width - 1);
  }
  return limit;
}

// Qt makes a box as wide as its first line, half the screen at most, and
// wraps the rest there, inside a path's name as anywhere else. This box
// widens, up to two thirds of the available width, until each path in its
// text is on one line, or else is broken only after a separator. Qt sizes
// the box again on every layout request: so does this.
class PathBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  bool event(QEvent* event) override {
    const bool result = QMessageBox::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest) FitPaths();
    return result;
  }

 private:
  void FitPaths() {
    if (!isVisible() || !layout()) return;
    layout()->setGeometry(rect());  // the labels at the width Qt chose
    const int room = screen()->availableGeometry().width() * 2 / 3 - width();
    int grow = 0;
    for (const QLabel* label : findChildren<QLabel*>()) {
      if (!label->wordWrap() || label->text().isEmpty()) continue;
      const int now = label->contentsRect().width() - 2 * label->margin();
      grow = std::max(grow, WidthForPaths(label->text(), label->font(), now, now + room) - now);
    }
    if (grow <= 0) return;
    const int boxWidth = width() + grow;
    setFixedSize(boxWidth, layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(boxWidth)
                                                         : layout()->totalMinimumSize().height());
    QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
  }
};

}  // namespace

int ShowBox(QWidget* parent, KeysDown& keys, const std::string& text, const std::string& caption, int style) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  PathBox box(parent);
  box.setWindowTitle(Q(caption));
  box.setTextFormat(Qt::PlainText);
  // After an empty line come the details: Qt's informative text.
  const auto paragraph = text.find("\n\n");
  box.setText(KeptWhole(Q(text.substr(0, paragraph))));
  if (paragraph != std::string::npos) box.setInformativeText(KeptWhole(Q(text.substr(paragraph + 2))));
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
  FreshKeysOnly freshKeys(box, keys);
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
  qt::FreshKeysOnly freshKeys(dialog, qt::KeysDownIn(application));
  qt::RunModal(dialog);
}

int MessageBox(TForm& owner, const std::string& text, const std::string& caption, int style) {
  return qt::ShowBox(qt::WindowOf(owner), qt::KeysDownIn(owner.Application()), text, caption, style);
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
