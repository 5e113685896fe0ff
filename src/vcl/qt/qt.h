#pragma once

// What the Qt files of the layer share: the form's window and the boxes.

#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "vcl/forms.h"

class QCloseEvent;

namespace vcl::qt {

// The top-level window of a form; tells its owner when it has been closed.
class FormWindow : public QWidget {
 public:
  std::function<void()> onClosed;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

// A message box over parent with the system box's style bits (buttons,
// icon, default button); returns the system's number of the button pressed,
// 0 when none was.
int ShowBox(QWidget* parent, const std::string& text, const std::string& caption, int style);

// While alive, window answers only keys pressed while it is open: not the
// release of a key held since before it opened, nor any auto-repeat (a
// held Enter must not confirm what it has not seen).
class FreshKeysOnly : public QObject {
 public:
  explicit FreshKeysOnly(QWidget& window);
  ~FreshKeysOnly() override;
  FreshKeysOnly(const FreshKeysOnly&) = delete;
  FreshKeysOnly& operator=(const FreshKeysOnly&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  QSet<int> pressed_;  // keys pressed in the window and not yet released
};

// The window of a form, of the application's main form, or none.
QWidget* WindowOf(const TForm& form);
QWidget* MainWindow(const TApplication& application);

}  // namespace vcl::qt

struct vcl::TForm::Impl {
  std::unique_ptr<qt::FormWindow> window = std::make_unique<qt::FormWindow>();
};
