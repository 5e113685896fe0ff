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
#include <memory>
#include <utility>

#include "vcl/progress_job.h"
#include "vcl/qt/qt.h"

namespace vcl {
namespace {

constexpr int kPollMs = 20;

// Qt's progress dialog, kept on screen until the job has ended: a cancel
// (the button, Escape, the close box) turns it into one that says it is
// stopping, rather than hiding it and leaving a shut window with nothing on
// screen.
class ProgressDialog : public QProgressDialog {
 public:
  ProgressDialog(QWidget* owner, qt::KeysDown& keys, const std::string& caption)
      // No button of Qt's own: a second one would bring a second Escape
      // shortcut, and neither would then fire.
      : QProgressDialog(QString(), QString(), 0, kBarSteps, owner), freshKeys_(*this, keys) {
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
  }

  void Follow(const ProgressView& shown) {
    // Once it cannot act (a cancel under way, the new file in place), never again.
    if (!shown.canCancel) cancel_->setEnabled(false);
    SetLines(shown.text, shown.line);
    // On the bar itself: the modal dialog's own setValue runs every pending
    // event inside this call, and one that waits there (a nested loop) would
    // hold the bar still.
    if (bar_->value() != shown.position) bar_->setValue(shown.position);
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

  QPushButton* cancel_;  // owned by the dialog
  QProgressBar* bar_;    // owned by the dialog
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

void RunWithProgress(TForm& owner, const std::string& caption, const std::vector<ProgressStage>& stages,
                     const std::function<void(const ProgressReport&)>& job) {
  QWidget* window = qt::WindowOf(owner);
  // The window's own: right after a box has gone, no window may be active yet.
  const QPointer<QWidget> focus = window->focusWidget();
  ProgressJob state(stages);
  RefuseClose refuseClose;
  window->installEventFilter(&refuseClose);
  window->setEnabled(false);
  // The session or the program ends: stop the job and let it clean up.
  const auto cancel = [&state] { state.Cancel(); };
  const QMetaObject::Connection onQuit =
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, cancel);
  QMetaObject::Connection onSessionEnd;
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    onSessionEnd = QObject::connect(gui, &QGuiApplication::commitDataRequest, cancel);
  }
  {
    const JobThread worker(state, job);

    QEventLoop loop;
    std::unique_ptr<ProgressDialog> dialog;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (state.Finished()) {
        loop.quit();
        return;
      }
      if (dialog) dialog->Follow(state.View());
    });
    QTimer::singleShot(kProgressDelayMs, &loop, [&] {
      if (state.Finished()) return;
      dialog = std::make_unique<ProgressDialog>(window, qt::KeysDownIn(owner.Application()), caption);
      dialog->Follow(state.View());
      // The button, Escape and the close box all come here; the dialog
      // stays until the job has stopped.
      QObject::connect(dialog.get(), &QProgressDialog::canceled, [&state, &dialog] {
        if (state.CancelByUser()) dialog->Follow(state.View());
      });
      dialog->show();
    });
    poll.start(kPollMs);
    if (!state.Finished()) loop.exec();
    // Out of the loop early (the program quits): the worker cancels the
    // job as it goes, and waits for its end.
    dialog.reset();
  }  // the worker has ended here
  QObject::disconnect(onQuit);
  QObject::disconnect(onSessionEnd);
  window->setEnabled(true);
  window->removeEventFilter(&refuseClose);
  window->activateWindow();
  if (focus) focus->setFocus(Qt::ActiveWindowFocusReason);
  state.RethrowError();
}

}  // namespace vcl
