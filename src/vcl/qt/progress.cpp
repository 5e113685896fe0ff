// A long job off the interface thread, with Qt's progress dialog.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "vcl/progress_meter.h"
#include "vcl/qt/qt.h"

namespace vcl {
namespace {

constexpr int kBarSteps = 1000;
constexpr int kPollMs = 20;
constexpr const char* kCancellingText = "正在取消……";

// What the job and the interface share. The meter is fed on the job's
// thread, with the time of each report.
class JobState {
 public:
  JobState() : meter_(CopyStages()) {}

  bool Report(std::uint64_t done, std::uint64_t total, int stage) {
    {
      const std::lock_guard lock(mutex_);
      meter_.Report(done, total, stage, ProgressMeter::Clock::now());
      reported_ = true;
    }
    return !cancelled;
  }
  // The bar and the line from the same report; the line empty before the first.
  MeterView Now() const {
    const std::lock_guard lock(mutex_);
    if (!reported_) return {};
    return meter_.View(kBarSteps, ProgressMeter::Clock::now());
  }

  std::atomic<bool> cancelled{false}, finished{false};
  std::exception_ptr error;

 private:
  mutable std::mutex mutex_;
  ProgressMeter meter_;
  bool reported_ = false;
};

// Qt's progress dialog, kept on screen until the job has ended: a cancel
// (the button, Escape, the close box) turns it into one that says it is
// stopping, rather than hiding it and leaving a shut window with nothing on
// screen.
class ProgressDialog : public QProgressDialog {
 public:
  ProgressDialog(QWidget* owner, const std::string& caption, std::vector<std::string> stageTexts)
      // No button of Qt's own: a second one would bring a second Escape
      // shortcut, and neither would then fire.
      : QProgressDialog(QString(), QString(), 0, kBarSteps, owner),
        stageTexts_(std::move(stageTexts)),
        freshKeys_(*this) {
    if (stageTexts_.empty()) stageTexts_.emplace_back();
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(QString::fromStdString(caption));
    setAccessibleName(QString::fromStdString(caption));
    setWindowModality(Qt::ApplicationModal);
    setAutoClose(false);
    setAutoReset(false);
    setMinimumDuration(0);
    bar_ = new QProgressBar;
    // Its own percentage would be of the whole job, beside a line that
    // counts the stage's bytes.
    bar_->setTextVisible(false);
    setBar(bar_);
    setRange(0, kBarSteps);
    // Qt's own answer to a cancel hides the dialog.
    QObject::disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    cancel_ = new QPushButton(QStringLiteral("取消"));
    cancel_->setObjectName(QStringLiteral("Cancel"));
    cancel_->setAccessibleName(QStringLiteral("取消"));
    // Not the default: Enter does not cancel.
    cancel_->setAutoDefault(false);
    setCancelButton(cancel_);
    // Wide enough from the start for a long second line, so the dialog
    // does not grow under the user's eyes.
    setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("已校验 888 MB / 888 MB，剩余约 55 分 55 秒")) * 6 / 5);
    Follow({});
  }

  void Follow(const MeterView& shown) {
    if (cancelling_) return;
    const std::size_t stage = std::min(static_cast<std::size_t>(shown.stage), stageTexts_.size() - 1);
    SetLines(stageTexts_[stage], shown.line);
    // On the bar itself: the modal dialog's own setValue runs every pending
    // event inside this call, and one that waits there (a nested loop) would
    // hold the bar still.
    if (bar_->value() != shown.position) bar_->setValue(shown.position);
  }

  void ShowCancelling() {
    if (std::exchange(cancelling_, true)) return;
    cancel_->setEnabled(false);
    SetLines(kCancellingText, std::string());
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    Q_EMIT canceled();
  }
  void reject() override { Q_EMIT canceled(); }

 private:
  // Two lines always, so the dialog keeps its height.
  void SetLines(const std::string& text, const std::string& line) {
    const QString label = QString::fromStdString(text) + QLatin1Char('\n') +
                          (line.empty() ? QStringLiteral(" ") : QString::fromStdString(line));
    if (labelText() != label) setLabelText(label);
  }

  std::vector<std::string> stageTexts_;
  QPushButton* cancel_;  // owned by the dialog
  QProgressBar* bar_;    // owned by the dialog
  bool cancelling_ = false;
  qt::FreshKeysOnly freshKeys_;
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
  const ProgressReport report = [&state](std::uint64_t done, std::uint64_t total, int stage) {
    return state.Report(done, total, stage);
  };
  RefuseClose refuseClose;
  window->installEventFilter(&refuseClose);
  window->setEnabled(false);
  // The session or the program ends: stop the job and let it clean up.
  const auto cancel = [&state] { state.cancelled = true; };
  const QMetaObject::Connection onQuit =
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, cancel);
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
    std::unique_ptr<ProgressDialog> dialog;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (state.finished) {
        loop.quit();
        return;
      }
      if (dialog) dialog->Follow(state.Now());
    });
    QTimer::singleShot(kProgressDelayMs, &loop, [&] {
      if (state.finished) return;
      dialog = std::make_unique<ProgressDialog>(window, caption, stageTexts);
      dialog->Follow(state.Now());
      // The button, Escape and the close box all come here; the dialog
      // stays until the job has stopped.
      QObject::connect(dialog.get(), &QProgressDialog::canceled, [&state, &dialog] {
        state.cancelled = true;
        dialog->ShowCancelling();
      });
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
