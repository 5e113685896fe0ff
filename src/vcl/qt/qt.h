#pragma once

// What the Qt files of the layer share: the form's window and the boxes.

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/forms.h"
#include "vcl/held_keys.h"

class QCloseEvent;
class QKeyEvent;

namespace vcl::qt {

// The top-level window of a form; tells its owner when it has been closed.
class FormWindow : public QWidget {
 public:
  std::function<void()> onClosed;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

// Which of the keys that answer a window (Enter, Space, Escape) are down
// in the program, as Qt delivers them; what a window gets told when it
// opens. One per application, and the rule of held keys for a form whose
// box or dialog has gone: the key still down as it went clicks nothing there
// until it is released.
class KeysDown : public QObject {
 public:
  KeysDown();
  ~KeysDown() override;
  KeysDown(const KeysDown&) = delete;
  KeysDown& operator=(const KeysDown&) = delete;

  std::vector<int> Now() const;
  bool Repeated(const QKeyEvent& key) const;
  // Filters see a key before this does, and may take it.
  void Note(const QEvent& event);
  // window's box or dialog has gone.
  void ModalEnded(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSet<int> down_;
  QHash<int, quint64> releasedAt_;  // the time of each key's last release
  QPointer<QWidget> returnedTo_;    // the window of the last box or dialog that went
  HeldKeys heldSinceModal_;
};

KeysDown& KeysDownIn(const TApplication& application);

// A message box over parent with the system box's style bits (buttons,
// icon, default button); returns the system's number of the button pressed,
// 0 when none was.
int ShowBox(QWidget* parent, KeysDown& keys, const std::string& text, const std::string& caption, int style);

// While alive, window answers no key held since before it opened (its
// further presses, auto-repeated or not, nor its release) and no
// auto-repeat: a held Enter must not confirm what it has not seen. Then
// tells keys that the window's owner has it back.
class FreshKeysOnly : public QObject {
 public:
  FreshKeysOnly(QWidget& window, KeysDown& keys);
  ~FreshKeysOnly() override;
  FreshKeysOnly(const FreshKeysOnly&) = delete;
  FreshKeysOnly& operator=(const FreshKeysOnly&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  KeysDown& keys_;
  HeldKeys held_;
};

// The window of a form, of the application's main form, or none.
QWidget* WindowOf(const TForm& form);
QWidget* MainWindow(const TApplication& application);

}  // namespace vcl::qt

struct vcl::TForm::Impl {
  std::unique_ptr<qt::FormWindow> window = std::make_unique<qt::FormWindow>();
};
