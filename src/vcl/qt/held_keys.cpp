// The rule of held keys fed from Qt's key events.
#include <QApplication>
#include <QKeyEvent>
#include <algorithm>

#include "vcl/qt/qt.h"

namespace vcl::qt {
namespace {

bool IsKey(const QEvent& event) {
  const QEvent::Type type = event.type();
  return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
}

bool Answers(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Escape;
}

// A key event goes to the focus widget first, then up to its parents; the
// rule takes it once, as it comes to the first.
bool FirstStop(const QWidget* widget, const QWidget* window) {
  const QWidget* focus = window->focusWidget();
  return widget == (focus ? focus : window);
}

// The event is taken: accepted as an override too, so that no shortcut
// (Escape) takes it.
bool Take(QEvent* event) {
  event->accept();
  return true;
}

// What a window under the rule does with a key event.
bool Ignored(HeldKeys& keys, QEvent* event, bool repeat) {
  const int key = static_cast<QKeyEvent*>(event)->key();
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      return (repeat || keys.Holds(key)) && Take(event);
    case QEvent::KeyPress:
      return keys.Press(key, repeat) && Take(event);
    default:
      // The release of an auto-repeat pair ends nothing.
      return repeat || keys.Release(key);
  }
}

}  // namespace

KeysDown::KeysDown() { QCoreApplication::instance()->installEventFilter(this); }

KeysDown::~KeysDown() { QCoreApplication::instance()->removeEventFilter(this); }

std::vector<int> KeysDown::Now() const {
  std::vector<int> keys(down_.begin(), down_.end());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The X server repeats a held key as a release and a press of the same
// time, which Qt does not always flag: a press at the very time of its key's
// release is a repeat. Events made by a program have no time.
bool KeysDown::Repeated(const QKeyEvent& key) const {
  if (key.isAutoRepeat()) return true;
  return key.type() != QEvent::KeyRelease && key.timestamp() != 0 && releasedAt_.value(key.key()) == key.timestamp();
}

void KeysDown::Note(const QEvent& event) {
  const auto& key = static_cast<const QKeyEvent&>(event);
  if (!Answers(key.key())) return;
  if (event.type() == QEvent::KeyPress) down_.insert(key.key());
  if (event.type() == QEvent::KeyRelease && !key.isAutoRepeat()) {
    down_.remove(key.key());
    releasedAt_.insert(key.key(), key.timestamp());
  }
}

void KeysDown::ModalEnded(QWidget* window) {
  returnedTo_ = window;
  heldSinceModal_ = HeldKeys(Now());
}

bool KeysDown::eventFilter(QObject* watched, QEvent* event) {
  if (!IsKey(*event)) return false;
  Note(*event);
  auto* widget = qobject_cast<QWidget*>(watched);
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool repeat = Repeated(*key);
  if (widget && returnedTo_ && widget->window() == returnedTo_ && heldSinceModal_.Holds(key->key())) {
    if (FirstStop(widget, returnedTo_) && Ignored(heldSinceModal_, event, repeat)) return true;
  }
  if (event->type() != QEvent::KeyPress || !repeat || key->isAutoRepeat()) return false;
  // Handed on flagged as the repeat it is, so that no button takes it for a
  // fresh press.
  QKeyEvent flagged(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), true, key->count());
  flagged.setTimestamp(key->timestamp());
  QCoreApplication::sendEvent(watched, &flagged);
  event->setAccepted(flagged.isAccepted());
  return true;
}

FreshKeysOnly::FreshKeysOnly(QWidget& window, KeysDown& keys) : window_(window), keys_(keys), held_(keys.Now()) {
  QCoreApplication::instance()->installEventFilter(this);
}

FreshKeysOnly::~FreshKeysOnly() {
  QCoreApplication::instance()->removeEventFilter(this);
  if (QWidget* owner = window_.parentWidget()) keys_.ModalEnded(owner->window());
}

bool FreshKeysOnly::eventFilter(QObject* watched, QEvent* event) {
  if (!IsKey(*event)) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != &window_) return false;
  keys_.Note(*event);
  return FirstStop(widget, &window_) && Ignored(held_, event, keys_.Repeated(*static_cast<QKeyEvent*>(event)));
}

}  // namespace vcl::qt
