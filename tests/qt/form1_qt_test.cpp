// The real main window on Qt, driven through its widgets: layout, keyboard,
// the backup and the restore over real files, the choosers and the boxes.
// Modal windows are answered from a timer while the click that opened them
// is still running, as a user would answer them.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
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
#include <cmath>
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

namespace {

// How long a wait for what must happen may take: long enough for a machine
// whose disk and cores other tests keep busy; a passing test is not slowed.
constexpr int kPatienceMs = 60000;

constexpr int kProgressDelayMs = vcl::kProgressDelayMs;

// The test program's title: its file name without the extension.
const QString kTitle = QStringLiteral("form1_qt_test");

using Answer = std::function<void(QWidget* modal)>;

// Runs action and answers each modal window that opens meanwhile with the
// next answer. A window left open by its answer, or one nobody expected, is
// closed so the test goes on to fail instead of hanging. Returns how many
// modal windows opened.
int AnswerModals(const std::function<void()>& action, std::vector<Answer> answers = {}) {
  int seen = 0, ticksOpen = 0;
  QPointer<QWidget> last;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (modal != last) {
      last = modal;
      ticksOpen = 0;
      if (static_cast<std::size_t>(seen) < answers.size()) answers[seen](modal);
      ++seen;
      if (static_cast<std::size_t>(seen) <= answers.size()) return;
    } else if (++ticksOpen < 100) {
      return;  // give the answer a second to take effect
    } else {
      QTest::qFail("a modal window stayed open after its answer", __FILE__, __LINE__);
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(0);
  });
  timer.start();
  action();
  timer.stop();
  if (last && last->isVisible()) {
    if (auto* dialog = qobject_cast<QDialog*>(last.data())) dialog->done(0);
  }
  return seen;
}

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
Answer Press(QMessageBox::StandardButton button, Box& seen) {
  return [button, &seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY2(box, qPrintable(QStringLiteral("not a message box: ") + modal->metaObject()->className()));
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.details = box->informativeText();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
    seen.owner = box->parentWidget();
    if (button == QMessageBox::Default) {
      QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
    } else {
      QAbstractButton* b = box->button(button);
      QVERIFY(b);
      QTest::mouseClick(b, Qt::LeftButton);
    }
  };
}

// What the plain message dialog showed.
struct Plain {
  QString title, text, buttonText;
  int labels = 0, buttons = 0;
  bool isMessageBox = true;
  QRect frame, label;
};

// Reads the plain dialog and leaves it with key.
Answer Dismiss(Qt::Key key, Plain& seen) {
  return [key, &seen](QWidget* modal) {
    seen.isMessageBox = qobject_cast<QMessageBox*>(modal) != nullptr;
    seen.title = modal->windowTitle();
    seen.frame = modal->frameGeometry();
    const auto labels = modal->findChildren<QLabel*>();
    const auto buttons = modal->findChildren<QPushButton*>();
    seen.labels = static_cast<int>(labels.size());
    seen.buttons = static_cast<int>(buttons.size());
    if (!labels.isEmpty()) {
      seen.text = labels.front()->text();
      seen.label = labels.front()->geometry();
    }
    if (!buttons.isEmpty()) seen.buttonText = buttons.front()->text();
    QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, key);
  };
}

// A fresh folder, on a tmpfs where there is one: a flush there takes no disk
// time, so a small copy stays within the progress dialog's delay however
// busy the disk is. The long copies are made long by the tests themselves.
std::unique_ptr<QTemporaryDir> MakeTempDir() {
  const QString shm = QStringLiteral("/dev/shm");
  if (QStorageInfo(shm).fileSystemType() == "tmpfs") {
    return std::make_unique<QTemporaryDir>(shm + QStringLiteral("/form1_qt_test-XXXXXX"));
  }
  return std::make_unique<QTemporaryDir>();
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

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

// Answers a window by the text of the button the user presses: a message
// box's button, the plain dialog's OK, a file dialog's Cancel.
Answer PressNamed(const QString& name) {
  return [name](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      const QMessageBox::StandardButton b = name == QLatin1String("Yes")  ? QMessageBox::Yes
                                            : name == QLatin1String("No") ? QMessageBox::No
                                                                          : QMessageBox::Ok;
      QVERIFY2(box->button(b), qPrintable(name));
      QTest::mouseClick(box->button(b), Qt::LeftButton);
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      QCOMPARE(name, QStringLiteral("Cancel"));
      files->reject();
    } else {
      auto* ok = modal->findChild<QPushButton*>();
      QVERIFY(ok);
      QCOMPARE(name, QStringLiteral("OK"));
      QTest::mouseClick(ok, Qt::LeftButton);
    }
  };
}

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
QStringList ProgressLines(const QProgressDialog* dialog) { return dialog->labelText().split(QLatin1Char('\n')); }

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
const std::vector<std::string> kBackupStages{"正在备份数据库……", "正在校验……"};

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
QByteArray LargeData() {
  QByteArray data(8 << 20, '\0');
  for (qsizetype i = 0; i < data.size(); i += 509) data[i] = static_cast<char>(i / 509);
  return data;
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 public:
  Form1Test(vcl::TApplication& application, TForm1& form) : application_(application), form_(form) {}

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void mainWindow();
  void controls_data();
  void controls();
  void scrolling_data();
  void scrolling();
  void labelTexts();
  void tabOrderFromTable();
  void accessibleNames();

  void tabCycle();
  void arrows_data();
  void arrows();
  void buttonKeys_data();
  void buttonKeys();
  void heldEnterOnButton2AsksAndWaitsForADeliberateYes();
  void heldEnterOnButton1BacksUpOnce();
  void enterReleasedOnAnotherButtonClicksNothing();
  void focusAfterModal_data();
  void focusAfterModal();
  void keysDoingNothing_data();
  void keysDoingNothing();
  void speedButtonsTakeNoFocus_data();
  void speedButtonsTakeNoFocus();

  void backUp_data();
  void backUp();
  void nothingToDo_data();
  void nothingToDo();
  void restore_data();
  void restore();
  void questionWantsAnAnswer();
  void quotedTextIsTheName();
  // -- What the user is told: causes, blanks around a path, the progress line by stage --
  void causesNameTheFile_data();
  void causesNameTheFile();
  void blanksAroundAPathGo_data();
  void blanksAroundAPathGo();
  void progressLineCountsTheStageOfTheBar_data();
  void progressLineCountsTheStageOfTheBar();
  // -- end of the block --
  void longCopy_data();
  void longCopy();
  void cancelDuringTheFlush_data();
  void cancelDuringTheFlush();
  void heldEnterOnYesRestoresAndTheBoxWaits();
  void progressDialogFollowsTheJob();
  void barMovesWhileAHandlerWaits();
  void cancelKeepsTheDialogUntilTheJobEnds_data();
  void cancelKeepsTheDialogUntilTheJobEnds();
  void heldKeyAnswersNothing_data();
  void heldKeyAnswersNothing();
  void dialogAfterTheDelay_data();
  void dialogAfterTheDelay();
  void buttonsSpeakTheUsersLanguage();

  void folderChooser();
  void fileOpenDialog();
  void errorBox_data();
  void errorBox();
  void plainDialogLayout_data();
  void plainDialogLayout();

 private:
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

void Form1Test::initTestCase() {
  // FormCreate has pointed AppPath at this program's folder.
  QCOMPARE(QString::fromStdString(AppPath), QCoreApplication::applicationDirPath() + QLatin1Char('/'));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("Form1")) window_ = w;
  }
  QVERIFY(window_);
  form_.Show();
  QVERIFY(QTest::qWaitForWindowActive(window_));
  clientSize_ = window_->size();
}

// Every case starts from the window as shown: empty boxes, focus in Edit1,
// and a fresh program folder holding the live database.
void Form1Test::init() {
  window_->resize(clientSize_);
  Edit("Edit1")->clear();
  Edit("Edit2")->clear();
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_));
  Edit("Edit1")->setFocus(Qt::OtherFocusReason);
  QTRY_COMPARE(QApplication::focusWidget(), Edit("Edit1"));

  program_ = MakeTempDir();
  work_ = MakeTempDir();
  QVERIFY(program_->isValid() && work_->isValid());
  QVERIFY(WriteAll(Live(), liveData_));
  AppPath = program_->path().toStdString() + "/";
}

void Form1Test::cleanup() {
  QVERIFY(window_->isVisible());
  QVERIFY(!QApplication::activeModalWidget());
}

// ---- Layout ---------------------------------------------------------------

void Form1Test::mainWindow() {
  QCOMPARE(window_->windowTitle(), QStringLiteral("Form1"));
  // Qt scales by its device-pixel ratio; all sizes here are before it.
  if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
    QCOMPARE(window_->devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
  }
  // The client area as designed whatever frame the platform reports; the
  // frame goes around it, its corner at the designed place.
  const QMargins frame = window_->windowHandle()->frameMargins();
  if (qEnvironmentVariableIsSet("EXPECT_FRAME")) QCOMPARE(frame.isNull(), qEnvironmentVariable("EXPECT_FRAME") == "0");
  QCOMPARE(window_->size(), QSize(391, 110));
  QCOMPARE(window_->frameGeometry(),
           QRect(192, 114, 391 + frame.left() + frame.right(), 110 + frame.top() + frame.bottom()));
  QCOMPARE(window_->geometry().topLeft(), QPoint(192 + frame.left(), 114 + frame.top()));
  // All of it visible: no scroll bars.
  auto* scroll = window_->findChild<QScrollArea*>();
  QVERIFY(scroll);
  QCOMPARE(scroll->size(), QSize(391, 110));
  QVERIFY(!scroll->horizontalScrollBar()->isVisible());
  QVERIFY(!scroll->verticalScrollBar()->isVisible());
  // Every control writes in the form's font, 13 pixels high.
  for (QWidget* w : window_->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    QCOMPARE(QFontInfo(w->font()).pixelSize(), 13);
  }
  // One face for the Latin and the Chinese: ">>>" fits its 23 pixels.
  auto* speed = Child<QToolButton>("SpeedButton1");
  QVERIFY(speed->fontMetrics().horizontalAdvance(speed->text()) <= speed->width());
}

void Form1Test::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QRect>("rect");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("takesFocus");
  const auto row = [](const char* name, const char* cls, QRect rect, const char* text, bool focus) {
    QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << rect << QString::fromUtf8(text)
                        << focus;
  };
  row("SpeedButton1", "QToolButton", {272, 24, 23, 22}, ">>>", false);
  row("Label1", "QLabel", {8, 8, 177, 13}, "选择数据库文件存放路径：", false);
  row("SpeedButton2", "QToolButton", {272, 80, 23, 22}, ">>>", false);
  row("Label2", "QLabel", {8, 56, 0, 0}, "选择数据库文件所在路径：", false);  // sized to its text
  row("Edit1", "QLineEdit", {8, 24, 257, 24}, "", true);
  row("Button1", "QPushButton", {304, 24, 75, 25}, "确定保存", true);
  row("Button2", "QPushButton", {304, 80, 75, 25}, "恢复档案", true);
  row("Edit2", "QLineEdit", {8, 80, 257, 24}, "", true);
}

void Form1Test::controls() {
  QFETCH(QString, name);
  QFETCH(QString, className);
  QFETCH(QRect, rect);
  QFETCH(QString, text);
  QFETCH(bool, takesFocus);
  QWidget* w = window_->findChild<QWidget*>(name);
  QVERIFY(w);
  QVERIFY(w->inherits(className.toLatin1()));
  QCOMPARE(QString::fromStdString(form_.Control(name.toStdString()).Text()), text);
  QCOMPARE(w->focusPolicy() != Qt::NoFocus, takesFocus);
  if (rect.isEmpty()) {
    auto* label = qobject_cast<QLabel*>(w);
    QVERIFY(label);
    QCOMPARE(w->pos(), rect.topLeft());
    QCOMPARE(w->size(), label->sizeHint());
    QVERIFY(w->width() >= label->fontMetrics().horizontalAdvance(text));
  } else {
    QCOMPARE(w->geometry(), rect);
  }
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // Text from the top: a box lower than the line cuts off its bottom.
    QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
  }
}

void Form1Test::scrolling_data() {
  QTest::addColumn<QSize>("client");
  QTest::addColumn<bool>("horizontal");
  QTest::addColumn<bool>("vertical");
  QTest::newRow("as opened") << QSize(391, 110) << false << false;
  QTest::newRow("offscreen's client as shown") << QSize(395, 133) << false << false;
  QTest::newRow("the design's outer size in a Windows 10 frame") << QSize(383, 98) << true << true;
  QTest::newRow("exactly the controls") << QSize(379, 105) << false << false;
  QTest::newRow("too narrow") << QSize(300, 133) << true << false;
  QTest::newRow("too low") << QSize(395, 90) << false << true;
  QTest::newRow("too small") << QSize(200, 60) << true << true;
  QTest::newRow("larger") << QSize(700, 400) << false << false;
}

void Form1Test::scrolling() {
  QFETCH(QSize, client);
  QFETCH(bool, horizontal);
  QFETCH(bool, vertical);
  window_->resize(client);
  auto* scroll = window_->findChild<QScrollArea*>();
  QVERIFY(scroll);
  QTRY_COMPARE(scroll->size(), window_->size());
  QTRY_COMPARE(scroll->horizontalScrollBar()->isVisible(), horizontal);
  QTRY_COMPARE(scroll->verticalScrollBar()->isVisible(), vertical);
  // The controls keep their extent and their places whatever the size.
  QCOMPARE(scroll->widget()->size(), QSize(379, 105));
  QCOMPARE(Edit("Edit1")->mapTo(window_, QPoint(0, 0)), QPoint(8, 24));
  QCOMPARE(Child<QPushButton>("Button2")->mapTo(window_, QPoint(0, 0)), QPoint(304, 80));
}

// A label that sizes itself follows a new text; the other one keeps its box.
void Form1Test::labelTexts() {
  const std::string longer = "选择数据库文件所在路径（可以是网络上的文件夹）：";
  const std::string before1 = form_.Label1->Text(), before2 = form_.Label2->Text();
  form_.Label1->SetText(longer);
  form_.Label2->SetText(longer);
  auto* label1 = Child<QLabel>("Label1");
  auto* label2 = Child<QLabel>("Label2");
  QCOMPARE(label1->text(), QString::fromStdString(longer));
  QCOMPARE(label1->size(), QSize(177, 13));
  QCOMPARE(label2->pos(), QPoint(8, 56));
  QCOMPARE(label2->size(), label2->sizeHint());
  QVERIFY(label2->width() >= label2->fontMetrics().horizontalAdvance(QString::fromStdString(longer)));
  form_.Label1->SetText(before1);
  form_.Label2->SetText(before2);
  QCOMPARE(label2->width(), label2->sizeHint().width());
  QVERIFY(label2->width() < 177);
}

// Tab follows the table's tab order, not the order the controls were made in
// (the same for the main window, so a form of its own shows it).
void Form1Test::tabOrderFromTable() {
  using vcl::ControlKind;
  static constexpr vcl::ControlSpec kControls[] = {
      {"Second", ControlKind::Button, 120, 8, 75, 25, "b", 1, false},
      {"First", ControlKind::Edit, 8, 40, 100, 24, "a", 0, false},
      {"Never", ControlKind::Button, 8, 72, 75, 25, "x", vcl::kNoTabStop, false},
      {"Third", ControlKind::Edit, 8, 8, 100, 24, "c", 2, false},
  };
  static constexpr vcl::FormSpec kForm{"Order", 300, 200, 250, 150, "MS Sans Serif", -13, 96, 16, kControls};
  vcl::TForm form(application_, kForm);
  form.Show();
  QWidget* first = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("Order")) first = w->findChild<QWidget*>(QStringLiteral("First"));
  }
  QVERIFY(first);
  QVERIFY(QTest::qWaitForWindowActive(first->window()));
  QTRY_COMPARE(QApplication::focusWidget(), first);
  for (const char* expected : {"Second", "Third", "First"}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QLatin1String(expected));
  }
  QCOMPARE(first->window()->findChild<QWidget*>(QStringLiteral("Never"))->focusPolicy(), Qt::NoFocus);
}

// A screen reader reads each text box by its label's text and the browse
// buttons as "浏览…", through the accessibility interface Qt gives it.
void Form1Test::accessibleNames() {
  const std::pair<const char*, const char*> expected[] = {
      {"Edit1", "选择数据库文件存放路径："}, {"Edit2", "选择数据库文件所在路径："},
      {"SpeedButton1", "浏览…"}, {"SpeedButton2", "浏览…"}, {"Button1", "确定保存"}};
  for (const auto& [name, accessible] : expected) {
    QWidget* widget = Child<QWidget>(name);
    QVERIFY2(widget, name);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QVERIFY2(face, name);
    QCOMPARE(face->text(QAccessible::Name), QString::fromUtf8(accessible));
  }
  QAccessibleInterface* browse = QAccessible::queryAccessibleInterface(Child<QWidget>("SpeedButton1"));
  QVERIFY(browse->actionInterface());
  QVERIFY(browse->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

// ---- Keyboard ---------------------------------------------------------------

void Form1Test::tabCycle() {
  Edit("Edit1")->setText(QStringLiteral("D:/backup/"));
  Edit("Edit2")->setText(QStringLiteral("D:/backup/Table1.mdb"));
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QStringList order;
  } cycles[] = {
      {Qt::Key_Tab, Qt::NoModifier, {"Button1", "Button2", "Edit2", "Edit1"}},
      {Qt::Key_Backtab, Qt::ShiftModifier, {"Edit2", "Button2", "Button1", "Edit1"}},
  };
  ClickCounter counter(form_);
  for (const auto& cycle : cycles) {
    for (const QString& expected : cycle.order) {
      QTest::keyClick(QApplication::focusWidget(), cycle.key, cycle.modifiers);
      QWidget* focus = QApplication::focusWidget();
      QVERIFY(focus);
      QCOMPARE(focus->objectName(), expected);
      // Entering a text box by keyboard selects all of its text.
      if (auto* edit = qobject_cast<QLineEdit*>(focus)) QCOMPARE(edit->selectedText(), edit->text());
    }
  }
  QVERIFY(counter.Clicks().isEmpty());
}

void Form1Test::arrows_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("to");
  QTest::newRow("Button1 down") << "Button1" << int(Qt::Key_Down) << "Button2";
  QTest::newRow("Button1 right") << "Button1" << int(Qt::Key_Right) << "Button2";
  QTest::newRow("Button1 up") << "Button1" << int(Qt::Key_Up) << "Edit1";
  QTest::newRow("Button1 left") << "Button1" << int(Qt::Key_Left) << "Edit1";
  QTest::newRow("Button2 down") << "Button2" << int(Qt::Key_Down) << "Edit2";
  QTest::newRow("Button2 up") << "Button2" << int(Qt::Key_Up) << "Button1";
}

void Form1Test::arrows() {
  QFETCH(QString, from);
  QFETCH(int, key);
  QFETCH(QString, to);
  Edit("Edit1")->setText(QStringLiteral("/srv/backup/"));
  Edit("Edit2")->setText(QStringLiteral("/srv/backup/Table1.mdb"));
  ClickCounter counter(form_);
  QWidget* start = window_->findChild<QWidget*>(from);
  start->setFocus(Qt::OtherFocusReason);
  QCOMPARE(QApplication::focusWidget(), start);
  QTest::keyClick(start, Qt::Key(key));
  QCOMPARE(QApplication::focusWidget()->objectName(), to);
  if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    QCOMPARE(edit->selectedText(), edit->text());
  }
  QVERIFY(counter.Clicks().isEmpty());
}

void Form1Test::buttonKeys_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Button1 Return") << "Button1" << int(Qt::Key_Return) << int(Qt::NoModifier);
  QTest::newRow("Button1 keypad Enter") << "Button1" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
  QTest::newRow("Button1 Space") << "Button1" << int(Qt::Key_Space) << int(Qt::NoModifier);
  QTest::newRow("Button2 Return") << "Button2" << int(Qt::Key_Return) << int(Qt::NoModifier);
  QTest::newRow("Button2 Space") << "Button2" << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void Form1Test::buttonKeys() {
  QFETCH(QString, button);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  ClickCounter counter(form_);
  QWidget* b = window_->findChild<QWidget*>(button);
  b->setFocus(Qt::TabFocusReason);
  QTest::keyClick(b, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(counter.Clicks(), QStringList{button});
  QCOMPARE(QApplication::focusWidget(), b);
}

// Enter held down on Button2: one click, on the release; the question stays
// open and the database as it was until Yes is pressed.
void Form1Test::heldEnterOnButton2AsksAndWaitsForADeliberateYes() {
  const QString source = work_->filePath(QStringLiteral("档案 键.mdb"));
  const QByteArray sourceData = QByteArray("held\0\x7f", 6).repeated(2000);
  QVERIFY(WriteAll(source, sourceData));
  Edit("Edit2")->setText(source);
  auto* button = Child<QPushButton>("Button2");
  button->setFocus(Qt::TabFocusReason);

  HeldKey held(Qt::Key_Return, 20);
  bool openAfterTheKey = false;
  QByteArray liveWhileAsked;
  Box question, done;
  const Answer deliberateYes = [&](QWidget* modal) {
    QTRY_VERIFY(held.Done());
    QApplication::processEvents();
    openAfterTheKey = modal->isVisible();
    liveWhileAsked = ReadAll(Live());
    Press(QMessageBox::Yes, question)(modal);
  };
  const int modals = AnswerModals(
      [&] {
        held.Start();
        QTRY_VERIFY(held.Done());
      },
      {deliberateYes, Press(QMessageBox::Ok, done)});
  QVERIFY2(openAfterTheKey, "the held Enter answered the question");
  QCOMPARE(liveWhileAsked, liveData_);
  QCOMPARE(modals, 2);
  QCOMPARE(question.text, QStringLiteral("是否还原档案，此档案将覆盖原档案"));
  QCOMPARE(question.defaultButton, QMessageBox::Yes);
  QCOMPARE(done.text, QStringLiteral("数据库还原成功！"));
  QCOMPARE(ReadAll(Live()), sourceData);
  // The window is activated again after the box; that takes a turn or two.
  QTRY_COMPARE(QApplication::focusWidget(), button);
}

// Enter held on Button1 backs up once; held again on the box it closes the
// box, and the rest of it, reaching Button1, does not back up again.
void Form1Test::heldEnterOnButton1BacksUpOnce() {
  Edit("Edit1")->setText(work_->path() + QLatin1Char('/'));
  auto* button = Child<QPushButton>("Button1");
  button->setFocus(Qt::TabFocusReason);

  HeldKey held(Qt::Key_Return, 20), onTheBox(Qt::Key_Return, 20);
  bool openAfterTheKey = false;
  QString text;
  const Answer holdEnterOnIt = [&](QWidget* modal) {
    QTRY_VERIFY(held.Done());
    QApplication::processEvents();
    openAfterTheKey = modal->isVisible();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
    onTheBox.Start();
  };
  const int modals = AnswerModals(
      [&] {
        held.Start();
        QTRY_VERIFY(held.Done());
        QTRY_VERIFY(onTheBox.Done());
        QApplication::processEvents();
      },
      {holdEnterOnIt});
  QVERIFY2(openAfterTheKey, "the held Enter closed the box");
  QCOMPARE(modals, 1);
  QCOMPARE(text, QStringLiteral("数据库备份成功！"));
  QCOMPARE(ReadAll(work_->filePath(QStringLiteral("Table1.mdb"))), liveData_);
  QCOMPARE(QApplication::focusWidget(), button);
}

void Form1Test::enterReleasedOnAnotherButtonClicksNothing() {
  ClickCounter counter(form_);
  auto* button1 = Child<QPushButton>("Button1");
  button1->setFocus(Qt::TabFocusReason);
  QTest::keyPress(button1, Qt::Key_Return);
  QTest::keyClick(button1, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), Child<QPushButton>("Button2"));
  QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
  QVERIFY(counter.Clicks().isEmpty());
}

// Each dialog and box gives the focus back to the control that had it.
void Form1Test::focusAfterModal_data() {
  QTest::addColumn<QString>("focused");
  QTest::addColumn<bool>("backupFolder");  // Edit1 names a folder; else empty
  QTest::addColumn<bool>("archive");       // Edit2 names a file; else empty
  QTest::addColumn<QString>("opener");
  QTest::addColumn<QStringList>("answers");
  QTest::newRow("backup box") << "Button1" << true << false << "Button1" << QStringList{"OK"};
  QTest::newRow("asks for a folder") << "Button1" << false << false << "Button1" << QStringList{"OK"};
  QTest::newRow("asks for a file") << "Button2" << false << false << "Button2" << QStringList{"OK"};
  QTest::newRow("question, No") << "Button2" << false << true << "Button2" << QStringList{"No"};
  QTest::newRow("question, Yes, result") << "Button2" << false << true << "Button2" << QStringList{"Yes", "OK"};
  QTest::newRow("folder chooser from Edit2") << "Edit2" << false << false << "SpeedButton1" << QStringList{"Cancel"};
  QTest::newRow("file dialog from Button1") << "Button1" << false << false << "SpeedButton2" << QStringList{"Cancel"};
}

void Form1Test::focusAfterModal() {
  QFETCH(QString, focused);
  QFETCH(bool, backupFolder);
  QFETCH(bool, archive);
  QFETCH(QString, opener);
  QFETCH(QStringList, answers);
  if (backupFolder) Edit("Edit1")->setText(work_->path());
  if (archive) {
    const QString file = work_->filePath(QStringLiteral("档案 焦点.mdb"));
    QVERIFY(WriteAll(file, "archive"));
    Edit("Edit2")->setText(file);
  }
  QWidget* before = window_->findChild<QWidget*>(focused);
  QVERIFY(before);
  before->setFocus(Qt::TabFocusReason);
  std::vector<Answer> presses;
  for (const QString& a : answers) presses.push_back(PressNamed(a));
  const int modals = AnswerModals(
      [&] { QTest::mouseClick(window_->findChild<QWidget*>(opener), Qt::LeftButton); }, std::move(presses));
  QCOMPARE(modals, static_cast<int>(answers.size()));
  QTRY_COMPARE(QApplication::activeWindow(), window_);
  QCOMPARE(QApplication::focusWidget(), before);
}

void Form1Test::keysDoingNothing_data() {
  QTest::addColumn<QString>("widget");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Edit1 Return") << "Edit1" << int(Qt::Key_Return) << int(Qt::NoModifier);
  QTest::newRow("Edit1 keypad Enter") << "Edit1" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
  QTest::newRow("Edit2 Return") << "Edit2" << int(Qt::Key_Return) << int(Qt::NoModifier);
  QTest::newRow("Edit1 Escape") << "Edit1" << int(Qt::Key_Escape) << int(Qt::NoModifier);
  QTest::newRow("Edit1 F1") << "Edit1" << int(Qt::Key_F1) << int(Qt::NoModifier);
  QTest::newRow("Button1 Escape") << "Button1" << int(Qt::Key_Escape) << int(Qt::NoModifier);
  QTest::newRow("Button2 F1") << "Button2" << int(Qt::Key_F1) << int(Qt::NoModifier);
}

void Form1Test::keysDoingNothing() {
  QFETCH(QString, widget);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  Edit("Edit1")->setText(QStringLiteral("/srv/backup/"));
  Edit("Edit2")->setText(QStringLiteral("/srv/backup/Table1.mdb"));
  ClickCounter counter(form_);
  QWidget* w = window_->findChild<QWidget*>(widget);
  w->setFocus(Qt::OtherFocusReason);
  const int modals = AnswerModals([&] { QTest::keyClick(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); });
  QCOMPARE(modals, 0);
  QVERIFY(counter.Clicks().isEmpty());
  QCOMPARE(QApplication::focusWidget(), w);
  QCOMPARE(Edit("Edit1")->text(), QStringLiteral("/srv/backup/"));
  QCOMPARE(Edit("Edit2")->text(), QStringLiteral("/srv/backup/Table1.mdb"));
  QVERIFY(window_->isVisible());
}

void Form1Test::speedButtonsTakeNoFocus_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("focused");
  QTest::newRow("SpeedButton1 from Edit1") << "SpeedButton1" << "Edit1";
  QTest::newRow("SpeedButton2 from Button2") << "SpeedButton2" << "Button2";
}

void Form1Test::speedButtonsTakeNoFocus() {
  QFETCH(QString, button);
  QFETCH(QString, focused);
  ClickCounter counter(form_);
  QWidget* before = window_->findChild<QWidget*>(focused);
  before->setFocus(Qt::OtherFocusReason);
  QTest::mouseClick(window_->findChild<QWidget*>(button), Qt::LeftButton);
  QCOMPARE(counter.Clicks(), QStringList{button});
  QCOMPARE(QApplication::focusWidget(), before);
}

// ---- Backup and restore -------------------------------------------------------

void Form1Test::backUp_data() {
  QTest::addColumn<QString>("folder");  // under the work folder
  QTest::addColumn<bool>("copied");
  QTest::newRow("folder with separator") << "/" << true;
  QTest::newRow("folder without separator") << "" << true;
  QTest::newRow("Chinese folder name") << "/备份/" << true;
  QTest::newRow("missing folder") << "/missing/" << false;
}

void Form1Test::backUp() {
  QFETCH(QString, folder);
  QFETCH(bool, copied);
  if (folder.contains(QStringLiteral("备份"))) QVERIFY(QDir(work_->path()).mkdir(QStringLiteral("备份")));
  const QString typed = work_->path() + folder;
  Edit("Edit1")->setText(typed);
  // With the keyboard, so the focus has to come back to the button.
  auto* button = Child<QPushButton>("Button1");
  button->setFocus(Qt::TabFocusReason);
  Box box;
  ProgressDialogsShown progress;
  QCOMPARE(AnswerModals([&] { QTest::keyClick(button, Qt::Key_Return); }, {Press(QMessageBox::Ok, box)}), 1);
  // A small database copies at once: nothing new shows.
  QCOMPARE(progress.Count(), 0);

  QCOMPARE(box.title, QStringLiteral("备份数据"));
  QCOMPARE(box.text, copied ? QStringLiteral("数据库备份成功！") : QStringLiteral("数据库备份失败！"));
  QCOMPARE(box.details, copied ? QString() : QStringLiteral("文件夹或文件不存在。"));
  QCOMPARE(box.icon, QMessageBox::Information);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.owner, window_);
  const QString copy = QDir(typed).filePath(QStringLiteral("Table1.mdb"));
  QCOMPARE(QFile::exists(copy), copied);
  if (copied) QCOMPARE(ReadAll(copy), liveData_);
  QCOMPARE(ReadAll(Live()), liveData_);
  QCOMPARE(Edit("Edit1")->text(), typed);
  QTRY_COMPARE(QApplication::activeWindow(), window_);
  QCOMPARE(QApplication::focusWidget(), button);
}

// A blank box gets the plain message dialog, closed by Enter or by Escape.
void Form1Test::nothingToDo_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("message");
  QTest::newRow("backup, empty, Enter") << "Button1" << "" << int(Qt::Key_Return) << "请选择数据库文件存放路径！";
  QTest::newRow("backup, blanks, Escape") << "Button1" << " \t " << int(Qt::Key_Escape) << "请选择数据库文件存放路径！";
  QTest::newRow("restore, empty, Escape") << "Button2" << "" << int(Qt::Key_Escape) << "请选择档案文件！";
  QTest::newRow("restore, empty, Enter") << "Button2" << "" << int(Qt::Key_Return) << "请选择档案文件！";
}

void Form1Test::nothingToDo() {
  QFETCH(QString, button);
  QFETCH(QString, typed);
  QFETCH(int, key);
  QFETCH(QString, message);
  Edit(button == QLatin1String("Button1") ? "Edit1" : "Edit2")->setText(typed);
  Plain seen;
  const int modals = AnswerModals([&] { QTest::mouseClick(window_->findChild<QWidget*>(button), Qt::LeftButton); },
                                  {Dismiss(Qt::Key(key), seen)});
  QCOMPARE(modals, 1);
  QVERIFY(!seen.isMessageBox);
  QCOMPARE(seen.title, kTitle);
  QCOMPARE(seen.text, message);
  QCOMPARE(seen.labels, 1);  // the text only: no icon
  QCOMPARE(seen.buttons, 1);
  QCOMPARE(seen.buttonText, QStringLiteral("OK"));
  QCOMPARE(ReadAll(Live()), liveData_);
  QCOMPARE(QDir(work_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void Form1Test::restore_data() {
  QTest::addColumn<bool>("sourceExists");
  QTest::addColumn<int>("answer");
  QTest::addColumn<QString>("result");  // the second box's text, empty when none
  QTest::newRow("No") << true << int(QMessageBox::No) << "";
  QTest::newRow("Yes by Enter") << true << int(QMessageBox::Default) << "数据库还原成功！";
  QTest::newRow("Yes, source missing") << false << int(QMessageBox::Yes) << "数据库还原失败！";
}

void Form1Test::restore() {
  QFETCH(bool, sourceExists);
  QFETCH(int, answer);
  QFETCH(QString, result);
  const QString source = work_->filePath(QStringLiteral("档案 2024.mdb"));
  const QByteArray sourceData = QByteArray("restored\0\xff", 10).repeated(1000);
  if (sourceExists) QVERIFY(WriteAll(source, sourceData));
  Edit("Edit2")->setText(source);

  Box question, done;
  std::vector<Answer> answers{Press(QMessageBox::StandardButton(answer), question)};
  if (!result.isEmpty()) answers.push_back(Press(QMessageBox::Ok, done));
  const int modals =
      AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); }, std::move(answers));
  QCOMPARE(modals, result.isEmpty() ? 1 : 2);

  QCOMPARE(question.title, QStringLiteral("提示框"));
  QCOMPARE(question.text, QStringLiteral("是否还原档案，此档案将覆盖原档案"));
  QCOMPARE(question.icon, QMessageBox::Question);
  QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
  QCOMPARE(question.defaultButton, QMessageBox::Yes);
  if (!result.isEmpty()) {
    QCOMPARE(done.title, QStringLiteral("还原数据"));
    QCOMPARE(done.text, result);
    QCOMPARE(done.details,
             sourceExists ? QString() : QStringLiteral("所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。"));
    QCOMPARE(done.icon, QMessageBox::Information);
    QCOMPARE(done.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(done.owner, window_);
  }
  const bool replaced = sourceExists && !result.isEmpty();
  QCOMPARE(ReadAll(Live()), replaced ? sourceData : liveData_);
  // No temporary file is left beside the live one.
  QCOMPARE(QDir(program_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList{QStringLiteral("Table1.mdb")});
  if (sourceExists) QCOMPARE(ReadAll(source), sourceData);
}

// Escape and the window system's close give no answer to the question: the
// box stays, and only Yes or No end it.
void Form1Test::questionWantsAnAnswer() {
  Edit("Edit2")->setText(work_->filePath(QStringLiteral("any.mdb")));
  bool stayedOpen = false, closeBox = true;
  Box question;
  const Answer escapeThenNo = [&](QWidget* modal) {
    closeBox = modal->windowFlags().testFlag(Qt::WindowCloseButtonHint);
    QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Escape);
    QCloseEvent close;
    QCoreApplication::sendEvent(modal, &close);  // as the window system would
    QApplication::processEvents();
    stayedOpen = modal->isVisible();
    Press(QMessageBox::No, question)(modal);
  };
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); }, {escapeThenNo}),
           1);
  QVERIFY(stayedOpen);
  QVERIFY(!closeBox);
  QCOMPARE(question.title, QStringLiteral("提示框"));
  QCOMPARE(ReadAll(Live()), liveData_);
}

// On Linux a file name may hold quotes: quotes around the text are part of
// the name, not taken off as on Windows.
void Form1Test::quotedTextIsTheName() {
  QVERIFY(WriteAll(work_->filePath(QStringLiteral("\"档案.mdb\"")), "the quoted name"));
  QVERIFY(WriteAll(work_->filePath(QStringLiteral("档案.mdb")), "without the quotes"));
  const QString before = QDir::currentPath();
  QVERIFY(QDir::setCurrent(work_->path()));
  Edit("Edit2")->setText(QStringLiteral("\"档案.mdb\""));
  Box question, done;
  const int modals = AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); },
                                  {Press(QMessageBox::Yes, question), Press(QMessageBox::Ok, done)});
  QDir::setCurrent(before);
  QCOMPARE(modals, 2);
  QCOMPARE(done.text, QStringLiteral("数据库还原成功！"));
  QCOMPARE(ReadAll(Live()), QByteArray("the quoted name"));
}

// ---- What the user is told: causes, blanks around a path, the progress line ----
// (one block: the boxes' causes that name the file, blanks around a typed or
// pasted path, and the progress dialog's line stage by stage)

namespace {

const QString kChosenMissing = QStringLiteral("所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。");

// What the line says of the stage's bytes: "已写入 3.5 MB / 16 MB" is a stage
// and an amount rounded down, so between low and high bytes.
struct Amount {
  QString stage;
  double low = -1, high = -1;
};
Amount AmountOf(const QString& line) {
  static const QRegularExpression pattern(QStringLiteral("^(\\S+) ([0-9.]+) (字节|KB|MB|GB) / "));
  const QRegularExpressionMatch m = pattern.match(line);
  if (!m.hasMatch()) return {};
  const double value = m.captured(2).toDouble();
  const QString unit = m.captured(3);
  const double scale = unit == QLatin1String("KB")   ? 1024.0
                       : unit == QLatin1String("MB") ? 1024.0 * 1024
                       : unit == QLatin1String("GB") ? 1024.0 * 1024 * 1024
                                                     : 1.0;
  const double step = scale == 1.0 ? 1 : (value < 10 ? 0.1 : 1);
  return {m.captured(1), value * scale, (value + step) * scale};
}

// Every write and read-back of a piece (a MiB) takes `each` more.
os::FaultHook SlowPieces(std::chrono::milliseconds each, std::atomic<bool>& ended) {
  return [each, &ended](os::CopyStep step) {
    if (step == os::CopyStep::SystemCopy || step == os::CopyStep::Write || step == os::CopyStep::ReadBack) {
      std::this_thread::sleep_for(each);
    }
    if (step == os::CopyStep::SyncFolder) ended = true;
    return 0;
  };
}

}  // namespace

// The program started outside the database's folder, a folder chosen as
// the restore's source: the box names what is wrong and what to do.
void Form1Test::causesNameTheFile_data() {
  QTest::addColumn<QString>("what");
  QTest::addColumn<QString>("details");
  QTest::newRow("backup without the database") << "no database" << "";  // the text names AppPath
  QTest::newRow("restore from a folder") << "folder" << "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。";
  QTest::newRow("restore from a file in a missing folder") << "missing folder" << kChosenMissing;
}

void Form1Test::causesNameTheFile() {
  QFETCH(QString, what);
  QFETCH(QString, details);
  Box question, result;
  int modals = 0;
  const auto click = [&](const char* button) {
    return [this, button] { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); };
  };
  if (what == QLatin1String("no database")) {
    QVERIFY(QFile::remove(Live()));
    QVERIFY(WriteAll(work_->filePath(QStringLiteral("Table1.mdb")), "older backup"));
    Edit("Edit1")->setText(work_->path());
    modals = AnswerModals(click("Button1"), {Press(QMessageBox::Ok, result)});
    QCOMPARE(modals, 1);
    QCOMPARE(result.text, QStringLiteral("数据库备份失败！"));
    details = QStringLiteral("程序所在的文件夹（%1）中没有数据库文件 Table1.mdb。请把本程序放到存放 Table1.mdb "
                             "的文件夹中，再从那里启动。")
                  .arg(QString::fromStdString(AppPath));
    QCOMPARE(ReadAll(work_->filePath(QStringLiteral("Table1.mdb"))), QByteArray("older backup"));
  } else {
    Edit("Edit2")->setText(what == QLatin1String("folder") ? work_->path()
                                                           : work_->filePath(QStringLiteral("没有/档案.mdb")));
    modals = AnswerModals(click("Button2"), {Press(QMessageBox::Yes, question), Press(QMessageBox::Ok, result)});
    QCOMPARE(modals, 2);
    QCOMPARE(result.text, QStringLiteral("数据库还原失败！"));
    QCOMPARE(ReadAll(Live()), liveData_);
  }
  QCOMPARE(result.details, details);
  QCOMPARE(result.icon, QMessageBox::Information);
  QCOMPARE(result.owner, window_);
}

// A path pasted with what a document or a chat brings along: the blanks
// before and after it go. Blanks alone keep what they always did: the
// backup's plain dialog (nothingToDo), the restore's question then its box.
void Form1Test::blanksAroundAPathGo_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("after");
  QTest::addColumn<bool>("blanksOnly");
  QTest::newRow("backup, spaces and a line break") << "Button1" << "  " << "\r\n" << false;
  QTest::newRow("backup, a tab and spaces") << "Button1" << "\t" << "/  " << false;
  QTest::newRow("restore, spaces and a line break") << "Button2" << " " << " \n" << false;
  QTest::newRow("restore, tabs") << "Button2" << "\t\t" << "\t" << false;
  QTest::newRow("restore, blanks only") << "Button2" << " \t " << "" << true;
}

void Form1Test::blanksAroundAPathGo() {
  QFETCH(QString, button);
  QFETCH(QString, before);
  QFETCH(QString, after);
  QFETCH(bool, blanksOnly);
  const bool restore = button == QLatin1String("Button2");
  const QString archive = work_->filePath(QStringLiteral("档案 2024.mdb"));
  const QByteArray archiveData = QByteArray("restored\0\xff", 10).repeated(700);
  QVERIFY(WriteAll(archive, archiveData));
  const QString path = blanksOnly ? QString() : restore ? archive : work_->path();
  // Pasted, as the user does.
  QLineEdit* edit = Edit(restore ? "Edit2" : "Edit1");
  QApplication::clipboard()->setText(before + path + after);
  edit->setFocus(Qt::OtherFocusReason);
  edit->paste();
  QVERIFY2(edit->text().contains(path) && edit->text() != path, qPrintable(edit->text()));
  Box question, result;
  std::vector<Answer> answers;
  if (restore) answers.push_back(Press(QMessageBox::Yes, question));
  answers.push_back(Press(QMessageBox::Ok, result));
  const int modals =
      AnswerModals([&] { QTest::mouseClick(Child<QPushButton>(qPrintable(button)), Qt::LeftButton); }, answers);
  QCOMPARE(modals, restore ? 2 : 1);
  if (restore) QCOMPARE(question.text, QStringLiteral("是否还原档案，此档案将覆盖原档案"));
  if (blanksOnly) {
    QCOMPARE(result.text, QStringLiteral("数据库还原失败！"));
    QCOMPARE(result.details, kChosenMissing);
    QCOMPARE(ReadAll(Live()), liveData_);
  } else if (restore) {
    QCOMPARE(result.text, QStringLiteral("数据库还原成功！"));
    QCOMPARE(ReadAll(Live()), archiveData);
  } else {
    QCOMPARE(result.text, QStringLiteral("数据库备份成功！"));
    QCOMPARE(ReadAll(work_->filePath(QStringLiteral("Table1.mdb"))), liveData_);
  }
}

// A copy slowed piece by piece, watched in both stages: the dialog's text
// names the stage, the line counts that stage's bytes, the bar is where
// those bytes put it (writing fills 80 %, the read-back the rest) and shows
// no percentage of its own. The dialog is read between two of its updates,
// so the bar and the line come from the same report.
void Form1Test::progressLineCountsTheStageOfTheBar_data() {
  QTest::addColumn<bool>("restore");
  QTest::newRow("backup") << false;
  QTest::newRow("restore") << true;
}

void Form1Test::progressLineCountsTheStageOfTheBar() {
  QFETCH(bool, restore);
  constexpr qint64 kSize = qint64{16} << 20;
  QByteArray data(kSize, '\0');
  for (qsizetype i = 0; i < data.size(); i += 4093) data[i] = static_cast<char>(i / 4093);
  const QString source = restore ? work_->filePath(QStringLiteral("档案 慢.mdb")) : Live();
  const QString destination = restore ? Live() : work_->filePath(QStringLiteral("Table1.mdb"));
  QVERIFY(WriteAll(source, data));
  std::atomic<bool> ended{false};
  const os::FaultHook hook = SlowPieces(std::chrono::milliseconds(150), ended);

  struct Seen {
    QString text, line;
    int bar = -1;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  bool percentShown = true;
  const Answer watch = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QProgressDialog*>(modal);
    QVERIFY2(dialog, modal->metaObject()->className());
    auto* bar = dialog->findChild<QProgressBar*>();
    QVERIFY(bar);
    percentShown = bar->isTextVisible();
    QElapsedTimer waited;
    waited.start();
    while (!ended && dialog->isVisible() && waited.elapsed() < kPatienceMs) {
      const QStringList lines = ProgressLines(dialog);
      const Seen now{lines.value(0), lines.value(1), bar->value()};
      if (!now.line.trimmed().isEmpty() && (seen.empty() || !(seen.back() == now))) seen.push_back(now);
      QTest::qWait(10);
    }
  };
  Box question, result;
  int modals = 0;
  if (restore) {
    modals = AnswerModals([&] { backup::Restore(form_, AppPath, source.toStdString(), hook); },
                          {Press(QMessageBox::Yes, question), watch, Press(QMessageBox::Ok, result)});
  } else {
    modals = AnswerModals([&] { backup::BackUp(form_, AppPath, work_->path().toStdString(), hook); },
                          {watch, Press(QMessageBox::Ok, result)});
  }
  QCOMPARE(modals, restore ? 3 : 2);
  QVERIFY2(!percentShown, "the bar shows a percentage of its own");
  const QString writingText = restore ? QStringLiteral("正在还原数据库……") : QStringLiteral("正在备份数据库……");
  int writing = 0, verifying = 0;
  for (const Seen& s : seen) {
    const QString where = s.text + QStringLiteral(" | ") + s.line + QStringLiteral(" | bar ") + QString::number(s.bar);
    const Amount amount = AmountOf(s.line);
    QVERIFY2(amount.low >= 0, qPrintable(where));
    QVERIFY2(s.line.contains(QStringLiteral(" / 16 MB")), qPrintable(where));
    int before = 0, share = 80;
    if (amount.stage == QStringLiteral("已写入")) {
      ++writing;
      QVERIFY2(s.text == writingText, qPrintable(where));
    } else {
      QVERIFY2(amount.stage == QStringLiteral("已校验"), qPrintable(where));
      QVERIFY2(s.text == QStringLiteral("正在校验……"), qPrintable(where));
      ++verifying;
      before = 80;
      share = 20;
    }
    const auto at = [&](double bytes) {
      return static_cast<int>(std::floor(10.0 * (before + share * std::min(bytes, double(kSize)) / kSize)));
    };
    QVERIFY2(s.bar >= at(amount.low) && s.bar <= at(amount.high), qPrintable(where));
  }
  QVERIFY2(writing >= 2, qPrintable(QStringLiteral("the writing seen in %1 states").arg(writing)));
  QVERIFY2(verifying >= 2, qPrintable(QStringLiteral("the read-back seen in %1 states").arg(verifying)));
  QCOMPARE(result.text, restore ? QStringLiteral("数据库还原成功！") : QStringLiteral("数据库备份成功！"));
  QVERIFY(ReadAll(destination) == data);
}

// ---- end of the block -------------------------------------------------------------

// ---- Long copies ----------------------------------------------------------------

void Form1Test::longCopy_data() {
  QTest::addColumn<bool>("restore");
  QTest::addColumn<QString>("end");  // "runs to its end", or how the user cancels
  QTest::newRow("backup, to its end") << false << "end";
  QTest::newRow("backup, Cancel button") << false << "button";
  QTest::newRow("backup, Escape") << false << "escape";
  QTest::newRow("backup, close box") << false << "close";
  QTest::newRow("restore, to its end") << true << "end";
  QTest::newRow("restore, Cancel button") << true << "button";
}

// A copy made slow by the fault hook, through the real window: the progress
// dialog comes after the delay, not before, its bar follows the copy, the
// window is shut meanwhile, and a cancel leaves everything as it was.
void Form1Test::longCopy() {
  QFETCH(bool, restore);
  QFETCH(QString, end);
  const bool cancelled = end != QLatin1String("end");
  const QByteArray large = LargeData();
  const QByteArray older = QByteArray("older backup\0", 13).repeated(100);
  QString source, destination, destinationFolder;
  if (restore) {
    source = work_->filePath(QStringLiteral("档案 大.mdb"));
    destination = Live();
    destinationFolder = program_->path();
    QVERIFY(WriteAll(source, large));
    QVERIFY(WriteAll(destination, older));
  } else {
    source = Live();
    destinationFolder = work_->filePath(QStringLiteral("备份 大"));
    destination = QDir(destinationFolder).filePath(QStringLiteral("Table1.mdb"));
    QVERIFY(QDir().mkdir(destinationFolder));
    QVERIFY(WriteAll(source, large));
    QVERIFY(WriteAll(destination, older));
  }
  auto* button = Child<QPushButton>(restore ? "Button2" : "Button1");
  button->setFocus(Qt::TabFocusReason);

  SlowCopy slow{std::chrono::milliseconds(250)};
  const os::FaultHook hook = slow.Hook();
  ProgressDialogsShown shown;
  QElapsedTimer clock;
  int shownEarly = -1;
  bool enabledEarly = true;
  // The clock starts right before the copy does; before the delay is over
  // the window is shut and nothing else shows.
  const auto startClock = [&] {
    clock.start();
    QTimer::singleShot(kProgressDelayMs * 3 / 5, &shown, [&] {
      shownEarly = shown.Count();
      enabledEarly = window_->isEnabled();
    });
  };

  struct {
    qint64 at = -1;
    QString title, text, line, cancelText, stoppingText;
    int lines = 0;
    QWidget* owner = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    bool windowEnabled = true, cancelEnabled = false, cancelTaken = false, stayed = false;
    int minimum = -1, maximum = -1, first = -1, later = -1;
  } seen;
  const Answer watch = [&](QWidget* modal) {
    seen.at = clock.elapsed();
    auto* dialog = qobject_cast<QProgressDialog*>(modal);
    QVERIFY2(dialog, qPrintable(QStringLiteral("not the progress dialog: ") + modal->metaObject()->className()));
    seen.title = dialog->windowTitle();
    seen.text = ProgressLines(dialog).front();
    seen.owner = dialog->parentWidget();
    seen.modality = dialog->windowModality();
    seen.windowEnabled = window_->isEnabled();
    auto* bar = dialog->findChild<QProgressBar*>();
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
    QVERIFY(bar && cancel);
    QVERIFY(bar->isVisible() && cancel->isVisible());
    seen.minimum = bar->minimum();
    seen.maximum = bar->maximum();
    seen.cancelText = cancel->text();
    seen.cancelEnabled = cancel->isEnabled();
    // The bar moves while the copy goes on.
    seen.first = bar->value();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > seen.first, kPatienceMs);
    seen.later = bar->value();
    seen.lines = static_cast<int>(ProgressLines(dialog).size());
    seen.line = ProgressLines(dialog).value(1);
    if (!cancelled) {
      // The writing fills its share of the bar; a read-back after it, the rest.
      QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= bar->maximum() * 4 / 5, kPatienceMs);
      // Out of here once the engine is done, so that the dialog can go.
      QTRY_VERIFY_WITH_TIMEOUT(slow.Reached(os::CopyStep::SyncFolder), kPatienceMs);
      return;
    }
    QTRY_COMPARE(QApplication::activeWindow(), dialog);
    if (end == QLatin1String("button")) {
      QTest::mouseClick(cancel, Qt::LeftButton);
    } else if (end == QLatin1String("escape")) {
      QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
    } else {
      QCloseEvent close;
      QCoreApplication::sendEvent(dialog, &close);  // as the window system would
    }
    // Taken once: the button cannot be pressed again, and the dialog stays
    // to say that the copy is stopping.
    seen.cancelTaken = !cancel->isEnabled();
    seen.stayed = dialog->isVisible();
    seen.stoppingText = ProgressLines(dialog).front();
  };

  Box question, result;
  const QString caption = restore ? QStringLiteral("还原数据") : QStringLiteral("备份数据");
  int modals = 0;
  if (restore) {
    const Answer yes = [&](QWidget* modal) {
      startClock();
      Press(QMessageBox::Yes, question)(modal);
    };
    modals = AnswerModals([&] { backup::Restore(form_, AppPath, source.toStdString(), hook); },
                          {yes, watch, Press(QMessageBox::Ok, result)});
    QCOMPARE(question.title, QStringLiteral("提示框"));
  } else {
    modals = AnswerModals(
        [&] {
          startClock();
          backup::BackUp(form_, AppPath, destinationFolder.toStdString(), hook);
        },
        {watch, Press(QMessageBox::Ok, result)});
  }
  QCOMPARE(modals, restore ? 3 : 2);
  QCOMPARE(shown.Count(), 1);

  QCOMPARE(shownEarly, 0);
  QVERIFY2(!enabledEarly, "the window answers clicks during the copy");
  QVERIFY2(seen.at >= kProgressDelayMs, qPrintable(QStringLiteral("shown after %1 ms").arg(seen.at)));
  QCOMPARE(seen.title, caption);
  QCOMPARE(seen.text, restore ? QStringLiteral("正在还原数据库……") : QStringLiteral("正在备份数据库……"));
  QCOMPARE(seen.owner, window_);
  QVERIFY(seen.modality != Qt::NonModal);
  QVERIFY2(!seen.windowEnabled, "the window answers clicks during the copy");
  QCOMPARE(seen.minimum, 0);
  QCOMPARE(seen.maximum, 1000);
  QCOMPARE(seen.cancelText, QStringLiteral("取消"));
  QVERIFY(seen.cancelEnabled);
  QVERIFY2(seen.first >= 0 && seen.later > seen.first,
           qPrintable(QStringLiteral("bar at %1, then %2").arg(seen.first).arg(seen.later)));
  QVERIFY(seen.later <= seen.maximum);
  QCOMPARE(seen.lines, 2);
  QVERIFY2((seen.line.startsWith(QStringLiteral("已写入 ")) || seen.line.startsWith(QStringLiteral("已校验 "))) &&
               seen.line.contains(QStringLiteral(" / 8.0 MB")),
           qPrintable(seen.line));
  if (cancelled) {
    QVERIFY2(seen.cancelTaken, "Cancel can be pressed again");
    QVERIFY2(seen.stayed, "the dialog went at the cancel");
    QCOMPARE(seen.stoppingText, QStringLiteral("正在取消……"));
  }

  QCOMPARE(result.title, caption);
  const QString failed = restore ? QStringLiteral("数据库还原失败！") : QStringLiteral("数据库备份失败！");
  const QString succeeded = restore ? QStringLiteral("数据库还原成功！") : QStringLiteral("数据库备份成功！");
  QCOMPARE(result.text, cancelled ? failed : succeeded);
  QCOMPARE(result.details, cancelled ? QStringLiteral("复制已取消。") : QString());
  QCOMPARE(result.owner, window_);
  QVERIFY(ReadAll(destination) == (cancelled ? older : large));
  QVERIFY(ReadAll(source) == large);
  // No temporary file is left beside the destination.
  QCOMPARE(QDir(destinationFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList{QStringLiteral("Table1.mdb")});
  QVERIFY(window_->isEnabled());
  QTRY_COMPARE(QApplication::activeWindow(), window_);
  QCOMPARE(QApplication::focusWidget(), button);
}

// 取消 while the new file is being flushed, the step that takes longest on a
// slow disk and reports nothing: the dialog says it is stopping until the
// engine has come to a stop, and the copy is not put in place.
void Form1Test::cancelDuringTheFlush_data() {
  QTest::addColumn<bool>("restore");
  QTest::newRow("backup") << false;
  QTest::newRow("restore") << true;
}

void Form1Test::cancelDuringTheFlush() {
  QFETCH(bool, restore);
  const QByteArray newer = QByteArray("newer\0", 6).repeated(5000);
  const QByteArray older = QByteArray("older backup\0", 13).repeated(100);
  QString source, destination;
  if (restore) {
    source = work_->filePath(QStringLiteral("档案.mdb"));
    destination = Live();
    QVERIFY(WriteAll(source, newer));
    QVERIFY(WriteAll(destination, older));
  } else {
    source = Live();
    destination = work_->filePath(QStringLiteral("Table1.mdb"));
    QVERIFY(WriteAll(source, newer));
    QVERIFY(WriteAll(destination, older));
  }
  const QString destinationFolder = QFileInfo(destination).path();
  std::atomic<bool> inFlush{false}, pastFlush{false};
  const os::FaultHook slowFlush = [&](os::CopyStep step) {
    if (step == os::CopyStep::Flush) {
      inFlush = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(kProgressDelayMs * 3));
    } else if (inFlush) {
      pastFlush = true;
    }
    return 0;
  };

  int checks = 0;
  QString failure;
  const Answer cancelInTheFlush = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QProgressDialog*>(modal);
    QVERIFY2(dialog, modal->metaObject()->className());
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
    QVERIFY(cancel);
    QTRY_VERIFY_WITH_TIMEOUT(inFlush, kPatienceMs);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Until the engine is past its flush, the dialog stays and says so.
    while (!pastFlush && failure.isEmpty()) {
      ++checks;
      if (!dialog->isVisible()) {
        failure = QStringLiteral("the dialog went");
      } else if (cancel->isEnabled()) {
        failure = QStringLiteral("取消 enabled again");
      } else if (ProgressLines(dialog).front() != QStringLiteral("正在取消……")) {
        failure = dialog->labelText();
      }
      QTest::qWait(kProgressDelayMs / 25);
    }
  };
  Box question, result;
  int modals = 0;
  if (restore) {
    modals = AnswerModals([&] { backup::Restore(form_, AppPath, source.toStdString(), slowFlush); },
                          {Press(QMessageBox::Yes, question), cancelInTheFlush, Press(QMessageBox::Ok, result)});
  } else {
    modals = AnswerModals([&] { backup::BackUp(form_, AppPath, work_->path().toStdString(), slowFlush); },
                          {cancelInTheFlush, Press(QMessageBox::Ok, result)});
  }
  QVERIFY2(failure.isEmpty(), qPrintable(failure));
  QVERIFY(checks > 5);
  QCOMPARE(modals, restore ? 3 : 2);
  QCOMPARE(result.text, restore ? QStringLiteral("数据库还原失败！") : QStringLiteral("数据库备份失败！"));
  QCOMPARE(result.details, QStringLiteral("复制已取消。"));
  QCOMPARE(ReadAll(destination), older);
  QCOMPARE(ReadAll(source), newer);
  // No temporary file is left beside the destination.
  QCOMPARE(QDir(destinationFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList{QStringLiteral("Table1.mdb")});
}

// Enter held on 是 from the question through the progress dialog and into
// the result box: the restore the user confirmed goes through, and the box
// that says so waits for a fresh press.
void Form1Test::heldEnterOnYesRestoresAndTheBoxWaits() {
  const QString source = work_->filePath(QStringLiteral("档案 大.mdb"));
  const QByteArray large = LargeData();
  QVERIFY(WriteAll(source, large));
  SlowCopy slow{std::chrono::milliseconds(kProgressDelayMs / 2)};
  const os::FaultHook hook = slow.Hook();

  HeldKey held(Qt::Key_Return, HeldKey::kUntilReleased, std::chrono::milliseconds(30));
  ProgressDialogsShown shown;
  bool cancelPressed = false, boxStayed = false, boxWentAtAFreshPress = false;
  Box question, result;
  const Answer holdEnterOnYes = [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    question.text = box->text();
    QTRY_COMPARE(QApplication::focusWidget(), box->button(QMessageBox::Yes));
    held.Start();  // its first press answers
  };
  const Answer watch = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QProgressDialog*>(modal);
    QVERIFY2(dialog, modal->metaObject()->className());
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
    QVERIFY(cancel);
    const int before = held.Sent();
    QTRY_VERIFY(held.Sent() > before + 10);  // the repeats reach the dialog
    QTRY_VERIFY_WITH_TIMEOUT(slow.Reached(os::CopyStep::SyncFolder) || !cancel->isEnabled(), kPatienceMs);
    cancelPressed = !cancel->isEnabled();
  };
  const Answer waitsForAFreshPress = [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    result.text = box->text();
    const int before = held.Sent();
    QTRY_VERIFY(held.Sent() > before + 10);
    held.Release();
    QTRY_VERIFY(held.Done());
    QApplication::processEvents();
    boxStayed = box->isVisible();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    boxWentAtAFreshPress = !box->isVisible();
  };
  const int modals = AnswerModals([&] { backup::Restore(form_, AppPath, source.toStdString(), hook); },
                                  {holdEnterOnYes, watch, waitsForAFreshPress});
  QCOMPARE(modals, 3);
  QCOMPARE(question.text, QStringLiteral("是否还原档案，此档案将覆盖原档案"));
  QCOMPARE(shown.Count(), 1);
  QVERIFY2(!cancelPressed, "the held Enter cancelled the restore");
  QCOMPARE(result.text, QStringLiteral("数据库还原成功！"));
  QVERIFY2(boxStayed, "the held Enter closed the result box");
  QVERIFY(boxWentAtAFreshPress);
  QVERIFY(ReadAll(Live()) == large);
  QVERIFY(window_->isEnabled());
}

// The dialog's text is the stage the job is in, its second line the amount
// done (and, once it can be told, the time left), its bar writing in the
// first 80 % and the read-back in the rest.
void Form1Test::progressDialogFollowsTheJob() {
  ScriptedJob job;
  job.done = job.total / 2;
  struct {
    QStringList atFirst, later, verifying;
    int barAtFirst = -1, barVerifying = -1;
  } seen;
  const Answer follow = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QProgressDialog*>(modal);
    QVERIFY2(dialog, modal->metaObject()->className());
    auto* bar = dialog->findChild<QProgressBar*>();
    QVERIFY(bar);
    QTRY_VERIFY(bar->value() > 0);
    seen.barAtFirst = bar->value();
    seen.atFirst = ProgressLines(dialog);
    // A steady pace for a few seconds: then the time left can be told.
    QElapsedTimer steady;
    steady.start();
    while (steady.elapsed() < 4000) {
      job.done += job.total / 1000;
      QTest::qWait(20);
    }
    seen.later = ProgressLines(dialog);
    job.stage = 1;
    job.done = job.total / 4;
    QTRY_VERIFY(ProgressLines(dialog).value(1).startsWith(QStringLiteral("已校验 768 MB")));
    seen.barVerifying = bar->value();
    seen.verifying = ProgressLines(dialog);
    job.end = true;
  };
  QCOMPARE(AnswerModals([&] { vcl::RunWithProgress(form_, kBackupCaption, kBackupStages, job.Job()); }, {follow}), 1);
  // Half the writing is 40 % of the bar, a quarter of the read-back 85 %.
  QVERIFY2(std::abs(seen.barAtFirst - 400) <= 1, qPrintable(QString::number(seen.barAtFirst)));
  QVERIFY2(std::abs(seen.barVerifying - 850) <= 1, qPrintable(QString::number(seen.barVerifying)));
  // No time left in the first seconds.
  QCOMPARE(seen.atFirst, (QStringList{QStringLiteral("正在备份数据库……"), QStringLiteral("已写入 1.5 GB / 3.0 GB")}));
  QCOMPARE(seen.later.size(), 2);
  QCOMPARE(seen.later.front(), QStringLiteral("正在备份数据库……"));
  QVERIFY2(seen.later.back().contains(
               QRegularExpression(QStringLiteral("^已写入 [0-9.]+ GB / 3.0 GB，剩余约 ([0-9]+ 小时 )?([0-9]+ 分 )?[0-9]+ 秒$"))),
           qPrintable(seen.later.back()));
  QCOMPARE(seen.verifying.size(), 2);
  QCOMPARE(seen.verifying.front(), QStringLiteral("正在校验……"));
  QVERIFY2(seen.verifying.back().startsWith(QStringLiteral("已校验 768 MB / 3.0 GB")),
           qPrintable(seen.verifying.back()));
}

// The bar is set without running other events inside the setting: a handler
// that waits in a loop of its own, called from there, would hold the bar
// still until it gave up.
void Form1Test::barMovesWhileAHandlerWaits() {
  ScriptedJob job;
  job.done = job.total / 10;
  int before = -1, after = -1;
  const Answer wait = [&](QWidget* modal) {
    auto* bar = modal->findChild<QProgressBar*>();
    QVERIFY(bar);
    QTRY_VERIFY(bar->value() > 0);
    bool once = false;
    // The wait starts at the first chance after the bar's next change.
    const auto onChange = QObject::connect(bar, &QProgressBar::valueChanged, bar, [&] {
      if (std::exchange(once, true)) return;
      QTimer::singleShot(0, bar, [&] {
        before = bar->value();
        job.done = job.total / 2;
        QElapsedTimer waited;
        waited.start();
        while (bar->value() == before && waited.elapsed() < 5000) QTest::qWait(10);
        after = bar->value();
      });
    });
    job.done = job.total / 5;
    QTRY_VERIFY_WITH_TIMEOUT(after >= 0, kPatienceMs);
    QObject::disconnect(onChange);
    job.end = true;
  };
  QCOMPARE(AnswerModals([&] { vcl::RunWithProgress(form_, kBackupCaption, kBackupStages, job.Job()); }, {wait}), 1);
  // Half the writing is 40 % of the bar.
  QVERIFY2(before >= 0 && std::abs(after - 400) <= 1,
           qPrintable(QStringLiteral("bar at %1, then %2").arg(before).arg(after)));
}

// However the user cancels, the dialog stays until the job has stopped,
// saying that it is stopping, its button disabled; the window is shut
// meanwhile.
void Form1Test::cancelKeepsTheDialogUntilTheJobEnds_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Cancel button") << "button";
  QTest::newRow("Space on the button") << "space";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("close box") << "close";
}

void Form1Test::cancelKeepsTheDialogUntilTheJobEnds() {
  QFETCH(QString, how);
  ScriptedJob job;
  job.done = job.total / 4;
  ProgressDialogsShown shown;
  struct {
    bool cancelSeen = false, visible = false, cancelEnabled = true, windowEnabled = true, stillAfterMore = false;
    QStringList lines;
  } seen;
  const Answer cancelThenWait = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QProgressDialog*>(modal);
    QVERIFY2(dialog, modal->metaObject()->className());
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
    QVERIFY(cancel);
    QTRY_COMPARE(QApplication::activeWindow(), dialog);
    if (how == QLatin1String("button")) {
      QTest::mouseClick(cancel, Qt::LeftButton);
    } else if (how == QLatin1String("space")) {
      QTest::keyClick(cancel, Qt::Key_Space);
    } else if (how == QLatin1String("escape")) {
      QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
    } else {
      QCloseEvent close;
      QCoreApplication::sendEvent(dialog, &close);  // as the window system would
    }
    QTRY_VERIFY(job.cancelSeen);
    job.done = job.total / 2;  // the job still reports while it stops
    QTest::qWait(kProgressDelayMs / 2);
    seen.cancelSeen = job.cancelSeen;
    seen.visible = dialog->isVisible();
    seen.lines = ProgressLines(dialog);
    seen.cancelEnabled = cancel->isEnabled();
    seen.windowEnabled = window_->isEnabled();
    // Another try of each way changes nothing.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCloseEvent close;
    QCoreApplication::sendEvent(dialog, &close);
    QApplication::processEvents();
    seen.stillAfterMore = dialog->isVisible();
    job.end = true;
  };
  QCOMPARE(
      AnswerModals([&] { vcl::RunWithProgress(form_, kBackupCaption, kBackupStages, job.Job()); }, {cancelThenWait}),
      1);
  QCOMPARE(shown.Count(), 1);
  QVERIFY(seen.cancelSeen);
  QVERIFY2(seen.visible, "the dialog went before the job ended");
  QCOMPARE(seen.lines.front(), QStringLiteral("正在取消……"));
  QVERIFY(!seen.cancelEnabled);
  QVERIFY(!seen.windowEnabled);
  QVERIFY(seen.stillAfterMore);
  QVERIFY(window_->isEnabled());
  QVERIFY(!QApplication::activeModalWidget());
}

// A key pressed before one of our windows opened answers nothing in it:
// neither its auto-repeats nor its release. Only a fresh press does.
void Form1Test::heldKeyAnswersNothing_data() {
  QTest::addColumn<QString>("window");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("freshAnswer");  // what a fresh Enter gives; -1: not tried
  QTest::newRow("plain message, Enter") << "message" << int(Qt::Key_Return) << 0;
  QTest::newRow("result box, Enter") << "box" << int(Qt::Key_Return) << 1;
  QTest::newRow("question, Enter") << "question" << int(Qt::Key_Return) << 6;
  QTest::newRow("progress dialog, Enter") << "progress" << int(Qt::Key_Return) << -1;
  QTest::newRow("progress dialog, Escape") << "progress" << int(Qt::Key_Escape) << -1;
}

void Form1Test::heldKeyAnswersNothing() {
  QFETCH(QString, window);
  QFETCH(int, key);
  QFETCH(int, freshAnswer);
  const bool progress = window == QLatin1String("progress");
  // Held through the progress dialog's delay, or a while over a box.
  HeldKey held(Qt::Key(key), progress ? 40 : 15, std::chrono::milliseconds(progress ? 30 : 10));
  ScriptedJob job;
  int answer = -1;
  bool stayed = false, wentAtAFreshPress = false;
  const Answer waitOutTheKey = [&](QWidget* modal) {
    QTRY_VERIFY_WITH_TIMEOUT(held.Done(), kPatienceMs);
    QApplication::processEvents();
    stayed = modal->isVisible();
    if (progress) {
      job.end = true;
      return;
    }
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : modal, Qt::Key_Return);
    wentAtAFreshPress = !modal->isVisible();
  };
  const int modals = AnswerModals(
      [&] {
        held.Start();
        QTRY_VERIFY(held.Sent() > 0);  // pressed before the window opens
        if (window == QLatin1String("message")) {
          vcl::ShowMessage(application_, "请选择数据库文件存放路径！");
          answer = 0;
        } else if (window == QLatin1String("box")) {
          answer = application_.MessageBox("数据库备份成功！", "备份数据", 0x40);
        } else if (window == QLatin1String("question")) {
          answer = application_.MessageBox("是否还原档案，此档案将覆盖原档案", "提示框", 0x24);
        } else {
          vcl::RunWithProgress(form_, kBackupCaption, kBackupStages, job.Job());
        }
      },
      {waitOutTheKey});
  QCOMPARE(modals, 1);
  QVERIFY2(stayed, "the held key answered the window");
  if (progress) {
    QVERIFY2(!job.cancelSeen, "the held key cancelled the job");
  } else {
    QVERIFY2(wentAtAFreshPress, "a fresh Enter left the window open");
    QCOMPARE(answer, freshAnswer);
  }
}

// The progress dialog comes only for a job that outlasts the delay, not
// before it ends; the window is shut in both cases. The jobs' lengths are
// set here, not by a disk: the short one ends as soon as the window has
// been seen shut, so that a busy machine cannot stretch it past the delay.
void Form1Test::dialogAfterTheDelay_data() {
  QTest::addColumn<int>("jobMs");
  QTest::addColumn<int>("dialogs");
  QTest::newRow("within the delay") << 0 << 0;
  QTest::newRow("past the delay") << kProgressDelayMs * 2 << 1;
}

void Form1Test::dialogAfterTheDelay() {
  QFETCH(int, jobMs);
  QFETCH(int, dialogs);
  std::atomic<bool> seenShut{false};
  const auto job = [jobMs, &seenShut](const vcl::ProgressReport& report) {
    constexpr int kSteps = 20;
    for (int i = 0; i <= kSteps; ++i) {
      report(i, kSteps, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(jobMs / kSteps));
    }
    while (!seenShut) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ProgressDialogsShown shown;
  bool enabledDuring = true;
  QTimer::singleShot(kProgressDelayMs / 10, &shown, [&] {
    enabledDuring = window_->isEnabled();
    seenShut = true;
  });
  const Answer watch = [](QWidget* modal) {
    QVERIFY2(qobject_cast<QProgressDialog*>(modal), modal->metaObject()->className());
  };
  QCOMPARE(AnswerModals([&] { vcl::RunWithProgress(form_, kBackupCaption, kBackupStages, job); }, {watch}), dialogs);
  QCOMPARE(shown.Count(), dialogs);
  if (dialogs) QVERIFY2(shown.FirstAt() >= kProgressDelayMs, qPrintable(QString::number(shown.FirstAt())));
  QVERIFY(!enabledDuring);
  QVERIFY(window_->isEnabled());
}

// Run with LANG=zh_CN.UTF-8 (a CTest entry of its own): the question's
// buttons are labelled in Chinese; in any other language this checks nothing.
void Form1Test::buttonsSpeakTheUsersLanguage() {
  if (QLocale::system().name() != QStringLiteral("zh_CN")) QSKIP("not a Chinese session");
  Edit("Edit2")->setText(work_->filePath(QStringLiteral("any.mdb")));
  QString yes, no;
  Box question;
  const Answer read = [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    yes = box->button(QMessageBox::Yes)->text();
    no = box->button(QMessageBox::No)->text();
    Press(QMessageBox::No, question)(modal);
  };
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); }, {read}), 1);
  QVERIFY2(yes.contains(QChar(0x662F)), qPrintable(yes));  // 是
  QVERIFY2(no.contains(QChar(0x5426)), qPrintable(no));    // 否
}

// ---- Choosers -------------------------------------------------------------------

void Form1Test::folderChooser() {
  const QString chosen = work_->filePath(QStringLiteral("备份 1"));
  QVERIFY(QDir().mkdir(chosen));
  Edit("Edit1")->setText(QStringLiteral("typed before"));
  const auto open = [&](const std::function<void(QFileDialog&)>& answer) {
    QString title, start;
    bool foldersOnly = false, directoryMode = false, ownDialog = false;
    const int modals = AnswerModals([&] { QTest::mouseClick(Child<QToolButton>("SpeedButton1"), Qt::LeftButton); },
                                    {[&](QWidget* modal) {
                                      auto* dialog = qobject_cast<QFileDialog*>(modal);
                                      QVERIFY(dialog);
                                      title = dialog->windowTitle();
                                      start = dialog->directory().absolutePath();
                                      foldersOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
                                      directoryMode = dialog->fileMode() == QFileDialog::Directory;
                                      ownDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
                                      answer(*dialog);
                                    }});
    QCOMPARE(modals, 1);
    QCOMPARE(title, QStringLiteral("选择保存的路径"));
    QVERIFY(foldersOnly && directoryMode && ownDialog);
    // No folder preselected: not the last choice, not the text of Edit1.
    QCOMPARE(start, QDir::homePath());
  };

  open([&](QFileDialog& d) {
    d.setDirectory(chosen);
    static_cast<QDialog&>(d).accept();
  });
  QCOMPARE(Edit("Edit1")->text(), chosen + QLatin1Char('/'));
  open([](QFileDialog& d) { d.reject(); });
  QCOMPARE(Edit("Edit1")->text(), chosen + QLatin1Char('/'));
}

void Form1Test::fileOpenDialog() {
  // A name typed for a file that does not exist is taken as it is.
  const QString picked = work_->filePath(QStringLiteral("新档案.mdb"));
  // Picking elsewhere leaves the current folder.
  const QString currentFolder = QDir::currentPath();
  QVERIFY(currentFolder != work_->path());
  QStringList preselected;
  const auto open = [&](const std::function<void(QFileDialog&)>& answer) {
    const int modals = AnswerModals([&] { QTest::mouseClick(Child<QToolButton>("SpeedButton2"), Qt::LeftButton); },
                                    {[&](QWidget* modal) {
                                      auto* dialog = qobject_cast<QFileDialog*>(modal);
                                      QVERIFY(dialog);
                                      QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
                                      QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
                                      QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
                                      for (const QString& filter : dialog->nameFilters()) {
                                        QVERIFY2(filter.endsWith(QLatin1String("(*)")), qPrintable(filter));
                                      }
                                      preselected = dialog->selectedFiles();
                                      answer(*dialog);
                                    }});
    QCOMPARE(modals, 1);
  };

  open([&](QFileDialog& d) {
    d.setDirectory(work_->path());
    // Typed in full into the name box and confirmed with Enter.
    auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(picked);
    QTest::keyClick(name, Qt::Key_Return);
  });
  QCOMPARE(Edit("Edit2")->text(), picked);
  QVERIFY(!QFile::exists(picked));

  // Opened again on the last pick; Cancel changes nothing.
  Edit("Edit2")->setText(QStringLiteral("typed in between"));
  open([](QFileDialog& d) { d.reject(); });
  QCOMPARE(preselected, QStringList{picked});
  QCOMPARE(Edit("Edit2")->text(), QStringLiteral("typed in between"));
  QCOMPARE(QDir::currentPath(), currentFolder);
}

// ---- Errors and the plain dialog ---------------------------------------------------

void Form1Test::errorBox_data() {
  QTest::addColumn<bool>("standardError");
  QTest::addColumn<QString>("message");
  QTest::newRow("std::runtime_error") << true << "磁盘已满";
  QTest::newRow("anything else") << false << "Unknown error";
}

void Form1Test::errorBox() {
  QFETCH(bool, standardError);
  QFETCH(QString, message);
  const vcl::TNotifyEvent saved = form_.Button1->OnClick;
  form_.Button1->OnClick = [standardError](vcl::TObject&) {
    if (standardError) throw std::runtime_error("磁盘已满");
    throw 42;
  };
  Box box;
  const int modals = AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton); },
                                  {Press(QMessageBox::Ok, box)});
  form_.Button1->OnClick = saved;
  QCOMPARE(modals, 1);
  QCOMPARE(box.title, kTitle);
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  // The program goes on: the button works again.
  Edit("Edit1")->setText(work_->path());
  Box next;
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton); },
                        {Press(QMessageBox::Ok, next)}),
           1);
  QCOMPARE(next.text, QStringLiteral("数据库备份成功！"));
}

void Form1Test::plainDialogLayout_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("wraps");
  QTest::newRow("short") << "请选择档案文件！" << false;
  QTest::newRow("long Chinese") << QStringLiteral("此档案将覆盖原档案，").repeated(20) << true;
  QTest::newRow("long Latin") << QStringLiteral("the quick brown fox jumps over the lazy dog ").repeated(8) << true;
}

// Centred on the screen, wrapped at half its width.
void Form1Test::plainDialogLayout() {
  QFETCH(QString, text);
  QFETCH(bool, wraps);
  Plain seen;
  QCOMPARE(AnswerModals([&] { vcl::ShowMessage(application_, text.toStdString()); },
                        {Dismiss(Qt::Key_Return, seen)}),
           1);
  QCOMPARE(seen.text, text);
  const QRect screen = window_->screen()->geometry();
  QVERIFY2((seen.frame.center() - screen.center()).manhattanLength() <= 2,
           qPrintable(QStringLiteral("dialog at %1,%2 %3x%4")
                          .arg(seen.frame.x())
                          .arg(seen.frame.y())
                          .arg(seen.frame.width())
                          .arg(seen.frame.height())));
  QVERIFY(seen.label.width() <= screen.width() / 2);
  const int line = QFontMetrics(QApplication::font()).height();
  QCOMPARE(seen.label.height() >= 2 * line, wraps);
  // Wrapped lines fill the half screen up to about a word.
  if (wraps) QVERIFY(seen.label.width() > screen.width() / 2 - 4 * line);
}

int main(int argc, char** argv) {
  vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
  TForm1& form = application.CreateForm<TForm1>();
  Form1Test test(application, form);
  return QTest::qExec(&test, argc, argv);
}

#include "form1_qt_test.moc"
