// The progress dialog: long copies through the window, cancelled or run to
// their end, and scripted jobs for its texts, bar, cancel and delay.
#include <cmath>

#include "driver.h"

using namespace driver;

namespace {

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

class ProgressTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void longCopy_data();
  void longCopy();
  void cancelDuringTheFlush_data();
  void cancelDuringTheFlush();
  void noCancelOnceTheNewFileIsInPlace();
  void heldEnterOnYesRestoresAndTheBoxWaits();
  void progressDialogFollowsTheJob();
  void progressLineCountsTheStageOfTheBar_data();
  void progressLineCountsTheStageOfTheBar();
  void barMovesWhileAHandlerWaits();
  void cancelKeepsTheDialogUntilTheJobEnds_data();
  void cancelKeepsTheDialogUntilTheJobEnds();
  void heldKeyAnswersNothing_data();
  void heldKeyAnswersNothing();
  void dialogAfterTheDelay_data();
  void dialogAfterTheDelay();
};

void ProgressTest::longCopy_data() {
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
void ProgressTest::longCopy() {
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
  const QString cancelledText = restore ? QStringLiteral("数据库还原已取消。") : QStringLiteral("数据库备份已取消。");
  const QString unchanged = restore ? QStringLiteral("程序所在文件夹中的数据库保持原样，没有任何改变。")
                                    : QStringLiteral("备份文件夹中原有的文件保持原样，没有任何改变。");
  const QString succeeded = restore ? QStringLiteral("数据库还原成功！") : QStringLiteral("数据库备份成功！");
  QCOMPARE(result.text, cancelled ? cancelledText : succeeded);
  if (cancelled || !restore) {
    QCOMPARE(result.details, cancelled ? unchanged : QString());
  } else {
    // Where the engine kept the replaced database, the box says where it is.
    QVERIFY2(result.details.isEmpty() || result.details.startsWith(QStringLiteral("原来的数据库")),
             qPrintable(result.details));
  }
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
void ProgressTest::cancelDuringTheFlush_data() {
  QTest::addColumn<bool>("restore");
  QTest::newRow("backup") << false;
  QTest::newRow("restore") << true;
}

void ProgressTest::cancelDuringTheFlush() {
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
  QCOMPARE(result.text, restore ? QStringLiteral("数据库还原已取消。") : QStringLiteral("数据库备份已取消。"));
  QCOMPARE(result.details, restore ? QStringLiteral("程序所在文件夹中的数据库保持原样，没有任何改变。")
                                   : QStringLiteral("备份文件夹中原有的文件保持原样，没有任何改变。"));
  QCOMPARE(ReadAll(destination), older);
  QCOMPARE(ReadAll(source), newer);
  // No temporary file is left beside the destination.
  QCOMPARE(QDir(destinationFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList{QStringLiteral("Table1.mdb")});
}

// Once the new file has taken the old one's place, while the engine makes
// that durable (its folder's sync held here), 取消 is disabled and the line
// tells no time left; Escape and the close box change nothing, and the box
// says the backup succeeded.
void ProgressTest::noCancelOnceTheNewFileIsInPlace() {
  const QByteArray large = LargeData();
  const QByteArray older = QByteArray("older backup\0", 13).repeated(100);
  QVERIFY(WriteAll(Live(), large));
  const QString destination = work_->filePath(QStringLiteral("Table1.mdb"));
  QVERIFY(WriteAll(destination, older));
  std::atomic<bool> held{false}, release{false};
  const os::FaultHook hook = [&](os::CopyStep step) {
    if (step == os::CopyStep::SystemCopy) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (step == os::CopyStep::SyncFolder) {
      held = true;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!release && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  };
  struct {
    bool enabledBefore = false, enabledAfter = true, visibleAfterTries = false;
    QStringList lines, afterTries;
    QByteArray inPlace;
  } seen;
  const Answer watch = [&](QWidget* modal) {
    auto* dialog = qobject_cast<QProgressDialog*>(modal);
    QVERIFY2(dialog, modal->metaObject()->className());
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
    QVERIFY(cancel);
    seen.enabledBefore = cancel->isEnabled() && !held;
    QTRY_VERIFY_WITH_TIMEOUT(held, kPatienceMs);
    seen.inPlace = ReadAll(destination);
    QTRY_VERIFY(!cancel->isEnabled());
    seen.enabledAfter = cancel->isEnabled();
    seen.lines = ProgressLines(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCloseEvent close;
    QCoreApplication::sendEvent(dialog, &close);
    QTest::qWait(kProgressDelayMs / 5);
    seen.visibleAfterTries = dialog->isVisible();
    seen.afterTries = ProgressLines(dialog);
    release = true;
  };
  Box result;
  QCOMPARE(AnswerModals([&] { backup::BackUp(form_, AppPath, work_->path().toStdString(), hook); },
                        {watch, Press(QMessageBox::Ok, result)}),
           2);
  QVERIFY2(seen.enabledBefore, "取消 was never offered");
  QVERIFY(seen.inPlace == large);
  QVERIFY2(!seen.enabledAfter, "取消 offered with the new file in place");
  QCOMPARE(seen.lines, (QStringList{QStringLiteral("正在校验……"), QStringLiteral("已校验 8.0 MB / 8.0 MB")}));
  QVERIFY(seen.visibleAfterTries);
  QCOMPARE(seen.afterTries, seen.lines);
  QCOMPARE(result.text, QStringLiteral("数据库备份成功！"));
  QCOMPARE(result.details, QString());
  QVERIFY(ReadAll(destination) == large);
}

// Enter held on 是 from the question through the progress dialog and into
// the result box: the restore the user confirmed goes through, and the box
// that says so waits for a fresh press.
void ProgressTest::heldEnterOnYesRestoresAndTheBoxWaits() {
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
    question.text = Unjoined(box->text());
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
    result.text = Unjoined(box->text());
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
void ProgressTest::progressDialogFollowsTheJob() {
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
void ProgressTest::barMovesWhileAHandlerWaits() {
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
void ProgressTest::cancelKeepsTheDialogUntilTheJobEnds_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Cancel button") << "button";
  QTest::newRow("Space on the button") << "space";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("close box") << "close";
}

void ProgressTest::cancelKeepsTheDialogUntilTheJobEnds() {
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
void ProgressTest::heldKeyAnswersNothing_data() {
  QTest::addColumn<QString>("window");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("freshAnswer");  // what a fresh Enter gives; -1: not tried
  QTest::newRow("plain message, Enter") << "message" << int(Qt::Key_Return) << 0;
  QTest::newRow("result box, Enter") << "box" << int(Qt::Key_Return) << 1;
  QTest::newRow("question, Enter") << "question" << int(Qt::Key_Return) << 6;
  QTest::newRow("progress dialog, Enter") << "progress" << int(Qt::Key_Return) << -1;
  QTest::newRow("progress dialog, Escape") << "progress" << int(Qt::Key_Escape) << -1;
}

void ProgressTest::heldKeyAnswersNothing() {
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
void ProgressTest::dialogAfterTheDelay_data() {
  QTest::addColumn<int>("jobMs");
  QTest::addColumn<int>("dialogs");
  QTest::newRow("within the delay") << 0 << 0;
  QTest::newRow("past the delay") << kProgressDelayMs * 2 << 1;
}

void ProgressTest::dialogAfterTheDelay() {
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

// A copy slowed piece by piece, watched in both stages: the dialog's text
// names the stage, the line counts that stage's bytes, the bar is where
// those bytes put it (writing fills 80 %, the read-back the rest) and shows
// no percentage of its own. The dialog is read between two of its updates,
// so the bar and the line come from the same report.
void ProgressTest::progressLineCountsTheStageOfTheBar_data() {
  QTest::addColumn<bool>("restore");
  QTest::newRow("backup") << false;
  QTest::newRow("restore") << true;
}

void ProgressTest::progressLineCountsTheStageOfTheBar() {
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

int main(int argc, char** argv) { return RunTests<ProgressTest>(argc, argv); }

#include "progress_test.moc"
