// Forms and their controls over Qt Widgets. Positions are the designed ones
// in device-independent pixels: Qt's device-pixel ratio does the scaling.
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vcl/qt/qt.h"

namespace vcl {
namespace qt {

void FormWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted() && onClosed) onClosed();
}

QWidget* WindowOf(const TForm& form) { return form.GetImpl().window.get(); }

QWidget* MainWindow(const TApplication& application) {
  return application.MainForm() ? WindowOf(*application.MainForm()) : nullptr;
}

namespace {

bool IsEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

// A text box that takes a folder or a file dropped from the file manager as
// its path, in place of what it held, rather than as the address it comes as.
class PathEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!Dropped(*event).isEmpty()) return event->acceptProposedAction();
    QLineEdit::dragEnterEvent(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!Dropped(*event).isEmpty()) return event->acceptProposedAction();
    QLineEdit::dragMoveEvent(event);
  }
  void dropEvent(QDropEvent* event) override {
    const QString path = Dropped(*event);
    if (path.isEmpty()) return QLineEdit::dropEvent(event);
    setText(path);
    setFocus(Qt::MouseFocusReason);
    event->acceptProposedAction();
  }

 private:
  // The first file's path, or nothing for anything else (a plain text).
  QString Dropped(const QDropEvent& event) const {
    const QList<QUrl> urls = event.mimeData()->urls();
    if (isReadOnly() || urls.isEmpty() || !urls.front().isLocalFile()) return {};
    return QDir::toNativeSeparators(urls.front().toLocalFile());
  }
};

// A push button as a dialog's: Enter clicks it like Space does, on the
// release, and the arrows move the focus along the tab order.
class PushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->modifiers() & ~Qt::KeypadModifier) return QPushButton::keyPressEvent(event);
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Only the first press counts: a held Enter clicks once, and never
        // reaches the box its click opens.
        if (!event->isAutoRepeat()) enterDown_ = true;
        return;
      case Qt::Key_Left:
      case Qt::Key_Up:
        focusPreviousChild();
        return;
      case Qt::Key_Right:
      case Qt::Key_Down:
        focusNextChild();
        return;
      default:
        QPushButton::keyPressEvent(event);
    }
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (!IsEnter(event)) return QPushButton::keyReleaseEvent(event);
    if (event->isAutoRepeat()) return;
    // Clicks only where the press was: not after the focus came here.
    if (std::exchange(enterDown_, false) && !(event->modifiers() & ~Qt::KeypadModifier)) click();
  }
  void focusOutEvent(QFocusEvent* event) override {
    enterDown_ = false;
    QPushButton::focusOutEvent(event);
  }

 private:
  bool enterDown_ = false;
};

// The text of a control lives in its widget; a label that sizes itself
// follows every new text.
template <class Widget>
class TextPeer final : public TControl::Peer {
 public:
  TextPeer(Widget* widget, bool fitText) : widget_(widget), fitText_(fitText) {}
  std::string GetText() const override { return widget_->text().toStdString(); }
  void SetText(const std::string& text) override {
    widget_->setText(QString::fromStdString(text));
    if (fitText_) widget_->adjustSize();
  }

 private:
  Widget* widget_;  // owned by the form's window
  bool fitText_;
};

struct Created {
  QWidget* widget;
  std::unique_ptr<TControl::Peer> peer;
};

Created CreateWidget(const ControlSpec& control, QWidget* parent) {
  switch (control.kind) {
    case ControlKind::Edit: {
      auto* edit = new PathEdit(parent);
      return {edit, std::make_unique<TextPeer<QLineEdit>>(edit, false)};
    }
    case ControlKind::Button: {
      auto* button = new PushButton(parent);
      button->setAutoDefault(false);
      return {button, std::make_unique<TextPeer<QPushButton>>(button, false)};
    }
    case ControlKind::SpeedButton: {
      // A speed button works with the mouse only.
      auto* button = new QToolButton(parent);
      button->setFocusPolicy(Qt::NoFocus);
      return {button, std::make_unique<TextPeer<QToolButton>>(button, false)};
    }
    case ControlKind::Label: {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      // Top-aligned like the system's static text, so a box lower than the
      // line cuts off the bottom of the text.
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return {label, std::make_unique<TextPeer<QLabel>>(label, control.autoSize)};
    }
  }
  throw std::invalid_argument("unknown control kind");
}

// The designed face where it is installed. Elsewhere the sans serif the
// system writes Simplified Chinese with, the language of all the texts: one
// face for the Latin and the Chinese characters keeps ">>>" inside its
// button, where the default Latin face is too wide for it.
QFont FormFont(const FormSpec& form) {
  const QString designed = QString::fromUtf8(form.fontName);
  QFont font(designed);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::abs(form.fontHeight));
  if (QFontInfo(font).family().compare(designed, Qt::CaseInsensitive) != 0) {
    const QString chinese = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese).familyName();
    if (!chinese.isEmpty()) font.setFamily(chinese);
  }
  return font;
}

// The controls keep their places on a fixed-size page; the window scrolls
// it once the page no longer fits.
QWidget* MakePage(FormWindow& window, Extent extent) {
  auto* scroll = new QScrollArea(&window);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* page = new QWidget;
  page->setFixedSize(extent.width, extent.height);
  scroll->setWidget(page);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
  return page;
}

// A button's click runs the control's OnClick as the application's event.
void ConnectClick(QWidget* widget, TApplication& application, TControl& control) {
  auto* button = qobject_cast<QAbstractButton*>(widget);
  if (!button) return;
  QObject::connect(button, &QAbstractButton::clicked, button, [&application, &control] {
    application.HandleEvent([&control] {
      if (control.OnClick) control.OnClick(control);
    });
  });
}

// Tab goes through the stops in their designed order; the first has the
// focus.
void SetTabOrder(std::vector<std::pair<int, QWidget*>> tabStops) {
  std::stable_sort(tabStops.begin(), tabStops.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabStops.size(); ++i) QWidget::setTabOrder(tabStops[i - 1].second, tabStops[i].second);
  if (!tabStops.empty()) tabStops.front().second->setFocus(Qt::OtherFocusReason);
}

}  // namespace
}  // namespace qt

TForm::TForm(TApplication& application, const FormSpec& form)
    : application_(application), impl_(std::make_unique<Impl>()) {
  qt::FormWindow& window = *impl_->window;
  window.setObjectName(QString::fromUtf8(form.caption));
  window.setWindowTitle(QString::fromUtf8(form.caption));
  window.setFont(qt::FormFont(form));
  QWidget* page = qt::MakePage(window, ControlExtent(form.controls));

  std::vector<std::pair<int, QWidget*>> tabStops;
  for (const ControlSpec& c : form.controls) {
    auto [widget, peer] = qt::CreateWidget(c, page);
    widget->setObjectName(QString::fromUtf8(c.name));
    widget->setGeometry(c.left, c.top, c.width, c.height);
    peer->SetText(c.text);
    if (const std::string name = AccessibleName(form, c); !name.empty()) {
      widget->setAccessibleName(QString::fromStdString(name));
    }
    TControl& control = *controls_.emplace_back(MakeControl(c, std::move(peer)));
    qt::ConnectClick(widget, application, control);
    if (c.tabOrder == kNoTabStop) {
      widget->setFocusPolicy(Qt::NoFocus);
    } else {
      tabStops.emplace_back(c.tabOrder, widget);
    }
  }
  qt::SetTabOrder(std::move(tabStops));

  // The outer window at the designed place, the client area as designed
  // inside whatever frame the window manager adds. The device-pixel ratio
  // scales the controls and the client alike, so neither grows here.
  window.move(form.left, form.top);
  const Extent client = OpeningClientSize(form, form.textHeight);
  window.resize(client.width, client.height);
}

TForm::~TForm() = default;

void TForm::Show() {
  qt::FormWindow& window = *impl_->window;
  window.show();
  window.activateWindow();
}

void TForm::Close() { impl_->window->close(); }

// An inactive window keeps it as the widget to focus on its activation.
void TForm::FocusControl(TControl& control) {
  auto* widget = impl_->window->findChild<QWidget*>(QString::fromStdString(control.Name()));
  if (widget && widget->focusPolicy() != Qt::NoFocus) widget->setFocus(Qt::OtherFocusReason);
}

}  // namespace vcl
