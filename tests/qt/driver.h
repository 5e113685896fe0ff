// The driver of the Linux window's tests, one program per group of
// behaviours: the real main window on Qt, driven through its widgets.
// Modal windows are answered from a timer while the click that opened them
// is still running, as a user would answer them.
#pragma once

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_path.h"
#include "backup/operations.h"
#include "os/os.h"
#include "ui/form1.h"
#include "vcl/forms.h"

namespace driver {

// How long a wait for what must happen may take: long enough for a machine
// whose disk and cores other tests keep busy; a passing test is not slowed.
constexpr int kPatienceMs = 60000;

constexpr int kProgressDelayMs = vcl::kProgressDelayMs;

using Answer = std::function<void(QWidget* modal)>;

// Runs action and answers each modal window that opens meanwhile with the
// next answer. A window left open by its answer, or one nobody expected, is
// closed so the test goes on to fail instead of hanging. Returns how many
// modal windows opened.
int AnswerModals(const std::function<void()>& action, std::vector<Answer> answers = {});

// A box's text as the user reads it: without the word joiners that keep
// its words on one line.
inline QString Unjoined(QString text) { return text.remove(QChar(0x2060)); }

// What a message box showed.
struct Box {
  QString title, text, details;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  QWidget* owner = nullptr;
};

// Reads the box, then presses button: with the mouse, or for Default with
// Enter, which the default button takes.
Answer Press(QMessageBox::StandardButton button, Box& seen);

// What the plain message dialog showed.
struct Plain {
  QString title, text, buttonText;
  int labels = 0, buttons = 0;
  bool isMessageBox = true;
  QRect frame, label;
};

// Reads the plain dialog and leaves it with key.
Answer Dismiss(Qt::Key key, Plain& seen);

// A fresh folder, on a tmpfs where there is one: a flush there takes no disk
// time, so a small copy stays within the progress dialog's delay however
// busy the disk is. The long copies are made long by the tests themselves.
std::unique_ptr<QTemporaryDir> MakeTempDir();

QByteArray ReadAll(const QString& path);

bool WriteAll(const QString& path, const QByteArray& data);

// Replaces the click handlers of the window with counters while alive.
class ClickCounter {
 public:
  explicit ClickCounter(TForm1& form) {
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{form.Button1, form.Button2, form.SpeedButton1,
                                                                   form.SpeedButton2}) {
      saved_.push_back({c, c->OnClick});
      c->OnClick = [this, c](vcl::TObject&) { clicks_.push_back(QString::fromStdString(c->Name())); };
    }
  }
  ~ClickCounter() {
    for (auto& [control, handler] : saved_) control->OnClick = handler;
  }
  ClickCounter(const ClickCounter&) = delete;
  ClickCounter& operator=(const ClickCounter&) = delete;
  const QStringList& Clicks() const { return clicks_; }

 private:
  std::vector<std::pair<vcl::TControl*, vcl::TNotifyEvent>> saved_;
  QStringList clicks_;
};

// A key held down, delivered as the window system delivers it to whatever
// has the focus at that moment: the first press, auto-repeated release and
// press pairs, then the release. One event per timer shot, the next shot
// armed before an event goes, so that a modal window opened by one event
// gets the rest. The pairs come `interval` apart; kUntilReleased holds the
// key until Release().
class HeldKey {
 public:
  static constexpr int kUntilReleased = -1;

  HeldKey(Qt::Key key, int repeats, std::chrono::milliseconds interval = std::chrono::milliseconds(1))
      : key_(key), repeats_(repeats), interval_(interval) {}
  void Start() { QTimer::singleShot(1, &context_, [this] { Next(); }); }
  // Finishes the auto-repeat under way, then lets go.
  void Release() { repeats_ = repeatsSent_; }
  int Sent() const { return sent_; }
  // Every event has been handed over (the last one may still be handled).
  bool Done() const { return done_; }

 private:
  void Next() {
    bool press = true, autoRepeat = sent_ > 0;
    if (sent_ % 2 == 1) {
      press = false;
      if (repeats_ != kUntilReleased && repeatsSent_ >= repeats_) {
        autoRepeat = false;
        done_ = true;
      }
    } else if (sent_ > 0) {
      ++repeatsSent_;
    }
    ++sent_;
    if (!done_) QTimer::singleShot(press ? interval_ : std::chrono::milliseconds(1), &context_, [this] { Next(); });
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    if (target) QTest::simulateEvent(target, press, key_, Qt::NoModifier, Text(), autoRepeat);
  }
  QString Text() const {
    if (key_ == Qt::Key_Return || key_ == Qt::Key_Enter) return QStringLiteral("\r");
    if (key_ == Qt::Key_Escape) return QStringLiteral("\x1b");
    return QString();
  }

  Qt::Key key_;
  int repeats_;
  std::chrono::milliseconds interval_;
  int sent_ = 0, repeatsSent_ = 0;
  bool done_ = false;
  QObject context_;  // ends the shots still to come with the object
};

// A held key as some keyboards, remote desktops and X servers deliver it, to
// whatever has the focus at each event: presses and releases, each with the
// window system's time and auto-repeat flag, one per timer shot, the next
// armed before an event goes (a modal window opened by one gets the rest).
class KeyStream {
 public:
  struct Event {
    bool press, autoRepeat;
    quint64 time;
  };
  enum Kind {
    Presses,         // press after press, no release between them, none flagged
    FlaggedPresses,  // press after press flagged as auto-repeats
    SameTimePairs,   // a release and a press of one time between presses, none flagged
  };

  // The first press, `repeats` more in the given way, `interval` apart, then the release.
  KeyStream(Qt::Key key, Kind kind, int repeats, std::chrono::milliseconds interval = std::chrono::milliseconds(5));
  void Start() { QTimer::singleShot(1, &context_, [this] { Next(); }); }
  bool Done() const { return next_ == events_.size(); }

 private:
  void Next();

  Qt::Key key_;
  std::chrono::milliseconds interval_;
  std::vector<Event> events_;
  std::size_t next_ = 0;
  QObject context_;  // ends the shots still to come with the object
};

// Answers a window by the text of the button the user presses: a message
// box's button, the plain dialog's OK, a file dialog's Cancel.
Answer PressNamed(const QString& name);

// Counts the progress dialogs shown anywhere in the program while alive,
// and when the first one showed.
class ProgressDialogsShown : public QObject {
 public:
  ProgressDialogsShown() {
    clock_.start();
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~ProgressDialogsShown() override { QCoreApplication::instance()->removeEventFilter(this); }
  int Count() const { return count_; }
  qint64 FirstAt() const { return firstAt_; }  // ms after construction, -1 when none

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QProgressDialog*>(watched)) {
      if (count_++ == 0) firstAt_ = clock_.elapsed();
    }
    return false;
  }

 private:
  QElapsedTimer clock_;
  int count_ = 0;
  qint64 firstAt_ = -1;
};

// The two lines of the progress dialog's text: what the job is doing, then
// how far it is.
QStringList ProgressLines(const QProgressDialog* dialog);

// A job whose course the test sets, for the progress dialog without the
// copy engine: it reports what the test puts into done and stage every few
// milliseconds until the test ends it. A cancel is noted, and the job goes
// on, as a step that cannot stop at once (a flush) does, until the test
// ends it; it gives up by itself after a while, so a failing test ends.
struct ScriptedJob {
  std::uint64_t total = std::uint64_t{3} << 30;
  std::atomic<std::uint64_t> done{0};
  std::atomic<int> stage{0};
  std::atomic<bool> end{false}, cancelSeen{false};

  void operator()(const vcl::ProgressReport& report) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!end && std::chrono::steady_clock::now() < giveUp) {
      if (!report(done, total, stage)) cancelSeen = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::function<void(const vcl::ProgressReport&)> Job() {
    return [this](const vcl::ProgressReport& report) { (*this)(report); };
  }
};

const std::string kBackupCaption = "备份数据";
const std::vector<os::ProgressStage> kBackupStages{{"正在备份数据库……", 80, "已写入"}, {"正在校验……", 20, "已校验"}};

// A fault hook that lets every call go ahead but makes each system copy call
// (one per MiB on Linux) take `each`, and remembers the last step the engine
// came to.
struct SlowCopy {
  std::chrono::milliseconds each;
  std::atomic<int> lastStep{-1};
  os::FaultHook Hook() {
    return [this](os::CopyStep step) {
      lastStep = static_cast<int>(step);
      if (step == os::CopyStep::SystemCopy) std::this_thread::sleep_for(each);
      return 0;
    };
  }
  bool Reached(os::CopyStep step) const { return lastStep == static_cast<int>(step); }
};

// Several chunks of the engine, not all alike.
QByteArray LargeData();

// The fixture of every group: the real main window, shown once, and for each
// case a fresh program folder holding the live database and a work folder.
class Form1Test : public QObject {
  Q_OBJECT

 public:
  Form1Test(vcl::TApplication& application, TForm1& form) : application_(application), form_(form) {}

 private slots:
  void initTestCase();
  void init();
  void cleanup();

 protected:
  template <class W>
  W* Child(const char* name) const {
    W* w = window_->findChild<W*>(QLatin1String(name));
    if (!w) qFatal("no widget %s", name);
    return w;
  }
  QLineEdit* Edit(const char* name) const { return Child<QLineEdit>(name); }
  QString Live() const { return program_->filePath(QStringLiteral("Table1.mdb")); }

  vcl::TApplication& application_;
  TForm1& form_;
  QWidget* window_ = nullptr;
  QSize clientSize_;
  std::unique_ptr<QTemporaryDir> program_, work_;
  const QByteArray liveData_ = QByteArray("live\0\x01\x02 database\r\n", 20).repeated(300);
};

// A group's main: the program's window made as the program makes it, then
// the group's cases on it.
template <class Test>
int RunTests(int argc, char** argv) {
  vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
  TForm1& form = application.CreateForm<TForm1>();
  Test test(application, form);
  return QTest::qExec(&test, argc, argv);
}

}  // namespace driver
