/*
 * Runs the test driver's helpers: AnswerModals polls for the active modal widget every 10 ms while
 * the action runs, hands each newly seen modal to the next Answer (such as Press, Dismiss or
 * PressNamed) and closes any modal left open. KeyStream builds its whole event list in its
 * constructor and replays it one event per timer shot. initTestCase finds and shows Form1 once;
 * init then restores the window and gives each case fresh program and work folders holding the
 * live database.
 */
#include "driver.h"

namespace driver {

int AnswerModals(const std::function<void()>& action, std::vector<Answer> answers) {
  // seen counts distinct modal widgets; ticksOpen counts the 10 ms ticks the same modal has stayed
  // up.
  int seen = 0, ticksOpen = 0;
  // QPointer turns null when the modal is destroyed, so the check after action never touches a
  // deleted widget.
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
      // A modal beyond the list is counted but unanswered and falls through to be closed: with two
      // answers, a third modal makes seen 3, which is more than 2.
      if (static_cast<std::size_t>(seen) <= answers.size()) return;
    } else if (++ticksOpen < 100) {
      // After its answer, a modal gets 100 ticks of 10 ms, about one second, to close.
      return;  // give the answer a second to take effect
    } else {
      // qFail records the failure but does not leave this lambda, so the modal is still closed and
      // action can return.
      QTest::qFail("a modal window stayed open after its answer", __FILE__, __LINE__);
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(0);
  });
  timer.start();
  action();
  timer.stop();
  // The action may return while its last modal is still showing; it is closed here so the next
  // case starts without it.
  if (last && last->isVisible()) {
    if (auto* dialog = qobject_cast<QDialog*>(last.data())) dialog->done(0);
  }
  return seen;
}

Answer Press(QMessageBox::StandardButton button, Box& seen) {
  return [button, &seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY2(box, qPrintable(QStringLiteral("not a message box: ") + modal->metaObject()->className()));
    seen.title = box->windowTitle();
    seen.text = Unjoined(box->text());
    seen.details = Unjoined(box->informativeText());
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    // NoButton when the box has no default button.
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

std::unique_ptr<QTemporaryDir> MakeTempDir() {
  const QString shm = QStringLiteral("/dev/shm");
  if (QStorageInfo(shm).fileSystemType() == "tmpfs") {
    return std::make_unique<QTemporaryDir>(shm + QStringLiteral("/qt_test-XXXXXX"));
  }
  return std::make_unique<QTemporaryDir>();
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  // An unopenable file yields an empty array, the same as an empty file.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& data) {
  QFile f(path);
  // A short write also counts as failure.
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

KeyStream::KeyStream(Qt::Key key, Kind kind, int repeats, std::chrono::milliseconds interval)
    : key_(key), interval_(interval) {
  // Times of the window system, as after a while of running: never 0, and
  // each stream later than the last.
  static quint64 start = 0;
  // start is shared by every stream, so each begins 1000000 ms after the last. With Presses, 2
  // repeats and 5 ms, the times are 1000000, 1000005, 1000010, and the release comes at 1000015.
  start += 1000000;
  quint64 time = start;
  events_.push_back({true, false, time});
  for (int i = 0; i < repeats; ++i) {
    time += static_cast<quint64>(interval.count());
    // SameTimePairs puts a release of the same time before each repeated press.
    if (kind == SameTimePairs) events_.push_back({false, false, time});
    events_.push_back({true, kind == FlaggedPresses, time});
  }
  events_.push_back({false, false, time + static_cast<quint64>(interval.count())});
}

void KeyStream::Next() {
  const Event event = events_[next_++];
  // A press is followed after interval, a release after 1 ms. The next shot is armed before this
  // event is sent, so a modal it opens still receives the rest.
  const auto wait = event.press ? interval_ : std::chrono::milliseconds(1);
  if (!Done()) QTimer::singleShot(wait, &context_, [this] { Next(); });
  QWidget* target = QApplication::focusWidget();
  if (!target) target = QApplication::activeWindow();
  if (!target) return;
  // Space sends " " and every other key sends "\r".
  const QString text = key_ == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
  QKeyEvent key(event.press ? QEvent::KeyPress : QEvent::KeyRelease, key_, Qt::NoModifier, text, event.autoRepeat);
  key.setTimestamp(event.time);
  QSpontaneKeyEvent::setSpontaneous(&key);
  QApplication::sendEvent(target, &key);
}

Answer PressNamed(const QString& name) {
  return [name](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      // Any name other than Yes or No is taken as Ok.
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

QStringList ProgressLines(const QProgressDialog* dialog) { return dialog->labelText().split(QLatin1Char('\n')); }

QByteArray LargeData() {
  QByteArray data(8 << 20, '\0');
  // Every 509th byte of the 8 MiB holds its index divided by 509, cut to a char: byte 1018 gets 2.
  for (qsizetype i = 0; i < data.size(); i += 509) data[i] = static_cast<char>(i / 509);
  return data;
}

void Form1Test::initTestCase() {
  // FormCreate has pointed AppPath at this program's folder.
  QCOMPARE(QString::fromStdString(AppPath), QCoreApplication::applicationDirPath() + QLatin1Char('/'));
  // If several top-level widgets are named Form1, the last one wins.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("Form1")) window_ = w;
  }
  QVERIFY(window_);
  form_.Show();
  QVERIFY(QTest::qWaitForWindowActive(window_));
  // Kept so that init can undo any resize a case makes.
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

  // Replacing the pointers destroys the previous case's folders.
  program_ = MakeTempDir();
  work_ = MakeTempDir();
  QVERIFY(program_->isValid() && work_->isValid());
  QVERIFY(WriteAll(Live(), liveData_));
  // Trailing slash as initTestCase expects of AppPath.
  AppPath = program_->path().toStdString() + "/";
}

void Form1Test::cleanup() {
  QVERIFY(window_->isVisible());
  // A case that leaves a modal open fails here.
  QVERIFY(!QApplication::activeModalWidget());
}

}  // namespace driver
