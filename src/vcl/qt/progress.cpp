// A long job off the interface thread, with Qt's progress dialog.
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

#include "vcl/qt/qt.h"

namespace vcl {
namespace {

constexpr int kBarSteps = 1000;
constexpr int kPollMs = 20;

// What the job and the interface share.
struct JobState {
  std::atomic<std::uint64_t> done{0}, total{0};
  std::atomic<bool> cancelled{false}, finished{false};
  std::exception_ptr error;
};

// The owner stays shut while the job runs: a close would end the program
// under the job's feet.
class RefuseClose : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void RunWithProgress(TForm& owner, const std::string& caption, const std::vector<std::string>& stageTexts,
                     const std::function<void(const ProgressReport&)>& job) {
  QWidget* window = qt::WindowOf(owner);
  // The window's own: right after a box has gone, no window may be active yet.
  const QPointer<QWidget> focus = window->focusWidget();
  JobState state;
  const std::string text = stageTexts.empty() ? std::string() : stageTexts.front();
  const ProgressReport report = [&state](std::uint64_t done, std::uint64_t total, int) {
    state.done = done;
    state.total = total;
    return !state.cancelled;
  };
  RefuseClose refuseClose;
  window->installEventFilter(&refuseClose);
  window->setEnabled(false);
  // The session or the program ends: stop the job and let it clean up.
  const auto cancel = [&state] { state.cancelled = true; };
  const QMetaObject::Connection onQuit = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, cancel);
  QMetaObject::Connection onSessionEnd;
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    onSessionEnd = QObject::connect(gui, &QGuiApplication::commitDataRequest, cancel);
  }
  {
    std::jthread worker([&] {
      try {
        job(report);
      } catch (...) {
        state.error = std::current_exception();
      }
      state.finished = true;
    });

    QEventLoop loop;
    std::unique_ptr<QProgressDialog> dialog;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (state.finished) {
        loop.quit();
        return;
      }
      // A cancel hides the dialog; a new value would show it again.
      if (dialog && !state.cancelled) {
        const std::uint64_t total = state.total, done = std::min<std::uint64_t>(state.done, state.total);
        dialog->setValue(total ? static_cast<int>(done * kBarSteps / total) : 0);
      }
    });
    QTimer::singleShot(kProgressDelayMs, &loop, [&] {
      if (state.finished) return;
      dialog = std::make_unique<QProgressDialog>(QString::fromStdString(text), QString(), 0, kBarSteps, window);
      dialog->setObjectName(QStringLiteral("ProgressDialog"));
      dialog->setWindowTitle(QString::fromStdString(caption));
      dialog->setWindowModality(Qt::ApplicationModal);
      dialog->setAutoClose(false);
      dialog->setAutoReset(false);
      dialog->setMinimumDuration(0);
      auto* button = new QPushButton(QStringLiteral("取消"));
      button->setObjectName(QStringLiteral("Cancel"));
      button->setAccessibleName(QStringLiteral("取消"));
      dialog->setCancelButton(button);
      dialog->setAccessibleName(QString::fromStdString(caption));
      // The button, Escape and the close box all come here.
      QObject::connect(dialog.get(), &QProgressDialog::canceled, [&state, button] {
        state.cancelled = true;
        button->setEnabled(false);
      });
      dialog->setValue(0);
      dialog->show();
    });
    poll.start(kPollMs);
    if (!state.finished) loop.exec();
    // Out of the loop early (the program quits): the job stops, then ends.
    if (!state.finished) state.cancelled = true;
    dialog.reset();
  }  // the worker has ended here
  QObject::disconnect(onQuit);
  QObject::disconnect(onSessionEnd);
  window->setEnabled(true);
  window->removeEventFilter(&refuseClose);
  window->activateWindow();
  if (focus) focus->setFocus(Qt::ActiveWindowFocusReason);
  if (state.error) std::rethrow_exception(state.error);
}

}  // namespace vcl
