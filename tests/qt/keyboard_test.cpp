// The main window by keyboard: Tab and the arrows, the keys on the buttons,
// keys held down, the focus after each dialog and box.
#include "driver.h"

using namespace driver;

// The slots run under QtTest, and each _data slot fills the rows for the slot of the same name
// without that suffix. Every slot works on the fixture's form_, window_, work_ and liveData_ from
// Form1Test, and most of them count clicks on the form's buttons with a ClickCounter made just
// before the keys are sent.
class KeyboardTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void tabCycle();
  void arrows_data();
  void arrows();
  void buttonKeys_data();
  void buttonKeys();
  void heldEnterOnButton2AsksAndWaitsForADeliberateYes();
  void heldEnterOnButton1BacksUpOnce();
  void enterReleasedOnAnotherButtonClicksNothing();
  void enterAfterAPickActsOnItsRow_data();
  void enterAfterAPickActsOnItsRow();
  void keyStreamOnButton2AsksOnce_data();
  void keyStreamOnButton2AsksOnce();
  void keyStreamIntoTheQuestionAnswersNothing_data();
  void keyStreamIntoTheQuestionAnswersNothing();
  void keyStreamAfterTheLastBoxClicksNothing();
  void focusAfterModal_data();
  void focusAfterModal();
  void keysDoingNothing_data();
  void keysDoingNothing();
  void speedButtonsTakeNoFocus_data();
  void speedButtonsTakeNoFocus();
};

void KeyboardTest::tabCycle() {
  // Both boxes get text so that the select-all check below compares non-empty strings. With empty
  // text, selectedText and text would both be empty, and the check would pass whatever the
  // selection.
  Edit("Edit1")->setText(QStringLiteral("D:/backup/"));
  Edit("Edit2")->setText(QStringLiteral("D:/backup/Table1.mdb"));
  // Each cycle pairs a key and its modifiers with the four stops it must reach in turn. Tab from
  // Edit1 goes Button1, Button2, Edit2 and back to Edit1. Because the first cycle ends on Edit1,
  // Shift+Backtab then walks the same ring in reverse and ends on Edit1 again.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QStringList order;
  } cycles[] = {
      {Qt::Key_Tab, Qt::NoModifier, {"Button1", "Button2", "Edit2", "Edit1"}},
      {Qt::Key_Backtab, Qt::ShiftModifier, {"Edit2", "Button2", "Button1", "Edit1"}},
  };
  // The counter exists before any key is sent, so a click that moving focus set off would be
  // recorded, and the final check requires that there was none.
  ClickCounter counter(form_);
  for (const auto& cycle : cycles) {
    for (const QString& expected : cycle.order) {
      // The key goes to whatever holds focus now, so each step starts from where the step before
      // it left off rather than from a fixed widget.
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

// Keys are stored as int because the row carries the raw Qt::Key value, which is cast back in
// arrows(). On Button1, Down and Right lead to the same place, and so do Up and Left.
void KeyboardTest::arrows_data() {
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

void KeyboardTest::arrows() {
  QFETCH(QString, from);
  QFETCH(int, key);
  QFETCH(QString, to);
  // The boxes get text so that landing on an edit can be checked for select-all, as in tabCycle.
  Edit("Edit1")->setText(QStringLiteral("/srv/backup/"));
  Edit("Edit2")->setText(QStringLiteral("/srv/backup/Table1.mdb"));
  ClickCounter counter(form_);
  QWidget* start = window_->findChild<QWidget*>(from);
  start->setFocus(Qt::OtherFocusReason);
  // This confirms the focus really arrived before the key is sent, so the move being measured
  // starts from the row's widget.
  QCOMPARE(QApplication::focusWidget(), start);
  QTest::keyClick(start, Qt::Key(key));
  QCOMPARE(QApplication::focusWidget()->objectName(), to);
  if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
    QCOMPARE(edit->selectedText(), edit->text());
  }
  QVERIFY(counter.Clicks().isEmpty());
}

// Keypad Enter arrives as Key_Enter with KeypadModifier, a different key from Return, so it has a
// row of its own.
void KeyboardTest::buttonKeys_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::newRow("Button1 Return") << "Button1" << int(Qt::Key_Return) << int(Qt::NoModifier);
  QTest::newRow("Button1 keypad Enter") << "Button1" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
  QTest::newRow("Button1 Space") << "Button1" << int(Qt::Key_Space) << int(Qt::NoModifier);
  QTest::newRow("Button2 Return") << "Button2" << int(Qt::Key_Return) << int(Qt::NoModifier);
  QTest::newRow("Button2 Space") << "Button2" << int(Qt::Key_Space) << int(Qt::NoModifier);
}

// keyClick sends a press and a release. Exactly one click named by the row's button is expected,
// and the focus must stay on that button afterwards.
void KeyboardTest::buttonKeys() {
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
void KeyboardTest::heldEnterOnButton2AsksAndWaitsForADeliberateYes() {
  // The file name carries Chinese characters and a space. The contents are six bytes repeated 2000
  // times, 12000 bytes in all, and the explicit length is needed because the literal holds a NUL:
  // without it only "held" would be taken.
  const QString source = work_->filePath(QStringLiteral("档案 键.mdb"));
  const QByteArray sourceData = QByteArray("held\0\x7f", 6).repeated(2000);
  QVERIFY(WriteAll(source, sourceData));
  Edit("Edit2")->setText(source);
  auto* button = Child<QPushButton>("Button2");
  button->setFocus(Qt::TabFocusReason);

  // The held key is started inside the trigger and polled through Done(). The answer for the first
  // modal also waits for it, so the whole burst has been delivered before the box is judged.
  HeldKey held(Qt::Key_Return, 20);
  bool openAfterTheKey = false;
  QByteArray liveWhileAsked;
  Box question, done;
  // The order matters here. Wait for the key to finish, process pending events so any tail of it
  // reaches the box, then record whether the box is still open and snapshot the live database.
  // Only after that is Yes pressed, and the question is captured into question.
  const Answer deliberateYes = [&](QWidget* modal) {
    QTRY_VERIFY(held.Done());
    QApplication::processEvents();
    openAfterTheKey = modal->isVisible();
    liveWhileAsked = ReadAll(Live());
    Press(QMessageBox::Yes, question)(modal);
  };
  // The answers are given in the order the modals open: Yes to the question, then Ok to the result
  // box. The returned count is checked against 2.
  const int modals = AnswerModals(
      [&] {
        held.Start();
        QTRY_VERIFY(held.Done());
      },
      {deliberateYes, Press(QMessageBox::Ok, done)});
  QVERIFY2(openAfterTheKey, "the held Enter answered the question");
  // While the question is still open, the live database must still hold the fixture's original
  // bytes.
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
void KeyboardTest::heldEnterOnButton1BacksUpOnce() {
  // The result is looked for as Table1.mdb inside this folder.
  Edit("Edit1")->setText(work_->path() + QLatin1Char('/'));
  auto* button = Child<QPushButton>("Button1");
  button->setFocus(Qt::TabFocusReason);

  // Two separate held keys are used. One is on Button1, and the other is started from inside the
  // answer while the result box is showing.
  HeldKey held(Qt::Key_Return, 20), onTheBox(Qt::Key_Return, 20);
  bool openAfterTheKey = false;
  QString text;
  // This answer presses nothing itself. It records whether the box survived the first held key,
  // then starts the second one, which is what closes the box. The trigger waits for both keys, and
  // a count of 1 shows that the rest of the second key reaching Button1 opened no second backup.
  const Answer holdEnterOnIt = [&](QWidget* modal) {
    QTRY_VERIFY(held.Done());
    QApplication::processEvents();
    openAfterTheKey = modal->isVisible();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) text = Unjoined(box->text());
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

// The press lands on Button1 and the release lands on Button2 after Tab has moved the focus, so
// neither button sees both halves of the key.
void KeyboardTest::enterReleasedOnAnotherButtonClicksNothing() {
  ClickCounter counter(form_);
  auto* button1 = Child<QPushButton>("Button1");
  button1->setFocus(Qt::TabFocusReason);
  QTest::keyPress(button1, Qt::Key_Return);
  QTest::keyClick(button1, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), Child<QPushButton>("Button2"));
  QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
  QVERIFY(counter.Clicks().isEmpty());
}

// A pick through a row's >>> puts the focus on that row's button: Enter then
// does what the row says, never the other row's operation.
void KeyboardTest::enterAfterAPickActsOnItsRow_data() {
  // Each row starts the focus on one row's button and picks through the other row's >>>. The
  // button named in the third column is where the focus must end up.
  QTest::addColumn<QString>("focused");  // before the pick
  QTest::addColumn<QString>("picker");
  QTest::addColumn<QString>("button");  // the row's
  QTest::newRow("file to restore, after a backup") << "Button1" << "SpeedButton2" << "Button2";
  QTest::newRow("backup folder, after a restore") << "Button2" << "SpeedButton1" << "Button1";
}

void KeyboardTest::enterAfterAPickActsOnItsRow() {
  QFETCH(QString, focused);
  QFETCH(QString, picker);
  QFETCH(QString, button);
  // The folder of an earlier, good backup; the live database is another.
  const QString folder = work_->filePath(QStringLiteral("备份"));
  QVERIFY(QDir().mkdir(folder));
  const QString backup = folder + QStringLiteral("/Table1.mdb");
  const QByteArray backupData = QByteArray("good backup\0", 12).repeated(500);
  QVERIFY(WriteAll(backup, backupData));
  Edit("Edit1")->setText(folder + QLatin1Char('/'));
  Edit("Edit2")->setText(backup);
  window_->findChild<QWidget*>(focused)->setFocus(Qt::TabFocusReason);

  // The row's button decides both how the dialog is filled in and which boxes follow the Enter
  // press.
  const bool restoreRow = button == QLatin1String("Button2");
  const int picks = AnswerModals([&] { QTest::mouseClick(Child<QToolButton>(qPrintable(picker)), Qt::LeftButton); },
                                 {[&](QWidget* modal) {
                                   auto* dialog = qobject_cast<QFileDialog*>(modal);
                                   QVERIFY(dialog);
                                   // For the restore row the file itself is selected. For the
                                   // backup row only the folder is set.
                                   if (restoreRow) {
                                     dialog->selectFile(backup);
                                     static_cast<QDialog*>(dialog)->accept();
                                   } else {
                                     dialog->setDirectory(folder);
                                     static_cast<QDialog*>(dialog)->accept();
                                   }
                                 }});
  QCOMPARE(picks, 1);
  QWidget* rowButton = Child<QPushButton>(qPrintable(button));
  // QTRY is used because the focus comes back only after the dialog closes and the window is
  // activated again.
  QTRY_COMPARE(QApplication::focusWidget(), rowButton);

  Box first, second;
  // A restore asks first and then reports, so it needs Yes followed by Ok. A backup only reports,
  // so its single Ok is recorded into first.
  std::vector<Answer> answers;
  if (restoreRow) answers.push_back(Press(QMessageBox::Yes, first));
  answers.push_back(Press(QMessageBox::Ok, restoreRow ? second : first));
  // Return goes to the focused widget, which the check above showed is the row's button.
  const int modals = AnswerModals([&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }, answers);
  QCOMPARE(modals, static_cast<int>(answers.size()));
  if (restoreRow) {
    QCOMPARE(first.text, QStringLiteral("是否还原档案，此档案将覆盖原档案"));
    QCOMPARE(second.text, QStringLiteral("数据库还原成功！"));
    QCOMPARE(ReadAll(Live()), backupData);
    QCOMPARE(ReadAll(backup), backupData);
  } else {
    QCOMPARE(first.text, QStringLiteral("数据库备份成功！"));
    // After the backup row, the earlier good backup has been overwritten by the live database.
    QCOMPARE(ReadAll(backup), liveData_);
  }
  QTRY_COMPARE(QApplication::focusWidget(), rowButton);
}

// kind holds a KeyStream::Kind as int, and the row names describe how each stream delivers the
// held key.
void KeyboardTest::keyStreamOnButton2AsksOnce_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("key");
  QTest::newRow("Enter, releases and presses of one time") << int(KeyStream::SameTimePairs) << int(Qt::Key_Return);
  QTest::newRow("Space, releases and presses of one time") << int(KeyStream::SameTimePairs) << int(Qt::Key_Space);
  QTest::newRow("Enter, presses without a release") << int(KeyStream::Presses) << int(Qt::Key_Return);
  QTest::newRow("Enter, flagged repeats") << int(KeyStream::FlaggedPresses) << int(Qt::Key_Return);
}

// A held Enter on 恢复档案, however it comes, asks once: the question stays
// open under the rest of it and only a deliberate Yes restores, once.
void KeyboardTest::keyStreamOnButton2AsksOnce() {
  QFETCH(int, kind);
  QFETCH(int, key);
  const QString source = work_->filePath(QStringLiteral("档案 流.mdb"));
  const QByteArray sourceData = QByteArray("stream\0", 7).repeated(900);
  QVERIFY(WriteAll(source, sourceData));
  Edit("Edit2")->setText(source);
  auto* button = Child<QPushButton>("Button2");
  button->setFocus(Qt::TabFocusReason);

  KeyStream stream(Qt::Key(key), KeyStream::Kind(kind), 30);
  bool openAfterTheKey = false;
  QByteArray liveWhileAsked;
  Box question, done;
  // As in the held-Enter test, both the trigger and the first answer wait for the stream and
  // process events. The box's visibility is therefore judged only after every event of the stream
  // has been handled.
  const int modals = AnswerModals(
      [&] {
        stream.Start();
        QTRY_VERIFY(stream.Done());
        QApplication::processEvents();
      },
      {[&](QWidget* modal) {
         QTRY_VERIFY(stream.Done());
         QApplication::processEvents();
         openAfterTheKey = modal->isVisible();
         liveWhileAsked = ReadAll(Live());
         Press(QMessageBox::Yes, question)(modal);
       },
       Press(QMessageBox::Ok, done)});
  QVERIFY2(openAfterTheKey, "the held key answered the question");
  QCOMPARE(liveWhileAsked, liveData_);
  // A second question or result box would be counted here.
  QCOMPARE(modals, 2);
  QCOMPARE(question.text, QStringLiteral("是否还原档案，此档案将覆盖原档案"));
  QCOMPARE(done.text, QStringLiteral("数据库还原成功！"));
  QCOMPARE(ReadAll(Live()), sourceData);
}

void KeyboardTest::keyStreamIntoTheQuestionAnswersNothing_data() {
  QTest::addColumn<int>("kind");
  QTest::newRow("presses without a release") << int(KeyStream::Presses);
  QTest::newRow("flagged repeats") << int(KeyStream::FlaggedPresses);
  QTest::newRow("releases and presses of one time") << int(KeyStream::SameTimePairs);
}

// Enter down as the question opens: the rest of it answers nothing, its
// release neither; a fresh press after it answers.
void KeyboardTest::keyStreamIntoTheQuestionAnswersNothing() {
  QFETCH(int, kind);
  const QString source = work_->filePath(QStringLiteral("档案 问.mdb"));
  const QByteArray sourceData = QByteArray("asked\0", 6).repeated(900);
  QVERIFY(WriteAll(source, sourceData));
  Edit("Edit2")->setText(source);
  auto* button = Child<QPushButton>("Button2");
  button->setFocus(Qt::TabFocusReason);

  KeyStream stream(Qt::Key_Return, KeyStream::Kind(kind), 30);
  bool openAfterTheStream = false;
  QByteArray liveAfterTheStream;
  Box done;
  QString asked;
  const int modals = AnswerModals(
      [&] {
        // The key goes down on the window, then the mouse opens the question.
        QTest::keyPress(button, Qt::Key_Return);
        QTest::mouseClick(button, Qt::LeftButton);
      },
      {[&](QWidget* modal) {
         // The raw text is kept here and passed through Unjoined only at the comparison.
         if (auto* box = qobject_cast<QMessageBox*>(modal)) asked = box->text();
         stream.Start();
         QTRY_VERIFY(stream.Done());
         QApplication::processEvents();
         openAfterTheStream = modal->isVisible();
         liveAfterTheStream = ReadAll(Live());
         // A single fresh press and release is sent to the box's focused widget, or to the box
         // itself if nothing inside has focus. It is skipped if the stream already closed the box,
         // in which case the QVERIFY2 below reports it. The second modal and the restored bytes
         // show that this press answered Yes.
         if (openAfterTheStream) QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Return);
       },
       Press(QMessageBox::Ok, done)});
  QVERIFY2(openAfterTheStream, "the held Enter answered the question");
  QCOMPARE(liveAfterTheStream, liveData_);
  QCOMPARE(modals, 2);
  // The question's first line; the files it names follow below it.
  QCOMPARE(Unjoined(asked), QStringLiteral("是否还原档案，此档案将覆盖原档案"));
  QCOMPARE(done.text, QStringLiteral("数据库还原成功！"));
  QCOMPARE(ReadAll(Live()), sourceData);
}

// The fresh Enter that closed the result box, held on and sent as press
// after press, does not start the restore again on 恢复档案.
void KeyboardTest::keyStreamAfterTheLastBoxClicksNothing() {
  const QString source = work_->filePath(QStringLiteral("档案 后.mdb"));
  // Only the clicks are checked afterwards, so a short file is enough to let the restore run.
  QVERIFY(WriteAll(source, "after"));
  Edit("Edit2")->setText(source);
  auto* button = Child<QPushButton>("Button2");
  button->setFocus(Qt::TabFocusReason);
  Box question;
  // The question is answered Yes. The result box then receives a Return press with no release, and
  // a count of 2 shows that both boxes appeared and were dealt with.
  const int modals = AnswerModals([&] { QTest::mouseClick(button, Qt::LeftButton); },
                                  {Press(QMessageBox::Yes, question), [](QWidget* modal) {
                                     // Down, and not released before the box has gone.
                                     QTest::keyPress(modal->focusWidget() ? modal->focusWidget() : modal,
                                                     Qt::Key_Return);
                                   }});
  QCOMPARE(modals, 2);
  QTRY_COMPARE(QApplication::focusWidget(), button);
  KeyStream stream(Qt::Key_Return, KeyStream::Presses, 20);
  // The counter is made only now, so the mouse click that opened the first question is not
  // counted.
  ClickCounter counter(form_);
  // No answers are supplied, so any question or box opened by the stream would show up as a
  // non-zero count.
  const int later = AnswerModals([&] {
    stream.Start();
    QTRY_VERIFY(stream.Done());
    QApplication::processEvents();
  });
  QCOMPARE(later, 0);
  QVERIFY(counter.Clicks().isEmpty());
  // Released, a fresh press clicks again.
  QTest::keyClick(button, Qt::Key_Return);
  QCOMPARE(counter.Clicks(), QStringList{"Button2"});
}

// Each dialog and box gives the focus back to the control that had it.
void KeyboardTest::focusAfterModal_data() {
  // backupFolder and archive choose which boxes the opener shows. An empty Edit1 or Edit2 gives a
  // single OK box, while a named file makes Button2 ask its question. The answers are button
  // names, turned into Answers in order by PressNamed.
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

void KeyboardTest::focusAfterModal() {
  QFETCH(QString, focused);
  QFETCH(bool, backupFolder);
  QFETCH(bool, archive);
  QFETCH(QString, opener);
  QFETCH(QStringList, answers);
  // Here the folder has no trailing slash, unlike the backup tests above.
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
  // The focus can only be checked once the main window is active again, which may take several
  // event-loop turns after the last modal closes.
  QTRY_COMPARE(QApplication::activeWindow(), window_);
  QCOMPARE(QApplication::focusWidget(), before);
}

// Each row is a key that must leave the window exactly as it was. That includes Return and keypad
// Enter in an edit, and Escape on a button.
void KeyboardTest::keysDoingNothing_data() {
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

void KeyboardTest::keysDoingNothing() {
  QFETCH(QString, widget);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  // Fixed text lets the checks below show the key neither cleared nor changed either box.
  Edit("Edit1")->setText(QStringLiteral("/srv/backup/"));
  Edit("Edit2")->setText(QStringLiteral("/srv/backup/Table1.mdb"));
  ClickCounter counter(form_);
  QWidget* w = window_->findChild<QWidget*>(widget);
  w->setFocus(Qt::OtherFocusReason);
  // The key is sent inside AnswerModals with no answers, so a box or dialog it opened would be
  // counted rather than left blocking.
  const int modals = AnswerModals([&] { QTest::keyClick(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); });
  QCOMPARE(modals, 0);
  QVERIFY(counter.Clicks().isEmpty());
  QCOMPARE(QApplication::focusWidget(), w);
  QCOMPARE(Edit("Edit1")->text(), QStringLiteral("/srv/backup/"));
  QCOMPARE(Edit("Edit2")->text(), QStringLiteral("/srv/backup/Table1.mdb"));
  // Escape must not close or hide the window.
  QVERIFY(window_->isVisible());
}

void KeyboardTest::speedButtonsTakeNoFocus_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("focused");
  QTest::newRow("SpeedButton1 from Edit1") << "SpeedButton1" << "Edit1";
  QTest::newRow("SpeedButton2 from Button2") << "SpeedButton2" << "Button2";
}

// A mouse click on a >>> button counts as a click but leaves the focus on the widget that held it
// before.
void KeyboardTest::speedButtonsTakeNoFocus() {
  QFETCH(QString, button);
  QFETCH(QString, focused);
  ClickCounter counter(form_);
  QWidget* before = window_->findChild<QWidget*>(focused);
  before->setFocus(Qt::OtherFocusReason);
  QTest::mouseClick(window_->findChild<QWidget*>(button), Qt::LeftButton);
  QCOMPARE(counter.Clicks(), QStringList{button});
  QCOMPARE(QApplication::focusWidget(), before);
}

// RunTests takes the command-line arguments and runs the KeyboardTest slots.
int main(int argc, char** argv) { return RunTests<KeyboardTest>(argc, argv); }

#include "keyboard_test.moc"
