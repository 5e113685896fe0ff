// The restore through the main window: the question, the copy over the live
// database, the result box.
#include "driver.h"

using namespace driver;

class RestoreTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void restore_data();
  void restore();
  void questionWantsAnAnswer();
  void quotedTextIsTheName();
  void buttonsSpeakTheUsersLanguage();
};

void RestoreTest::restore_data() {
  QTest::addColumn<bool>("sourceExists");
  QTest::addColumn<bool>("liveExists");  // a database in the program's folder before
  QTest::addColumn<int>("answer");
  QTest::addColumn<QString>("result");  // the second box's text, empty when none
  QTest::newRow("No") << true << true << int(QMessageBox::No) << "";
  QTest::newRow("Yes by Enter") << true << true << int(QMessageBox::Default) << "数据库还原成功！";
  QTest::newRow("Yes, source missing") << false << true << int(QMessageBox::Yes) << "数据库还原失败！";
  QTest::newRow("Yes, no database in the program's folder") << true << false << int(QMessageBox::Yes) << "数据库还原成功！";
}

void RestoreTest::restore() {
  QFETCH(bool, sourceExists);
  QFETCH(bool, liveExists);
  QFETCH(int, answer);
  QFETCH(QString, result);
  if (!liveExists) QVERIFY(QFile::remove(Live()));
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
    // Below the success line, in a sentence of its own: the database was made there.
    const QString made = QStringLiteral("程序所在的文件夹（") + program_->path() +
                         QStringLiteral("/）中原来没有数据库，还原的档案现在已作为 Table1.mdb 放在这个文件夹中。");
    QCOMPARE(done.details, !sourceExists ? QStringLiteral("所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。")
                           : liveExists  ? QString()
                                         : made);
    QCOMPARE(done.icon, QMessageBox::Information);
    QCOMPARE(done.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(done.owner, window_);
  }
  const bool replaced = sourceExists && !result.isEmpty();
  QCOMPARE(ReadAll(Live()), replaced ? sourceData : liveExists ? liveData_ : QByteArray());
  // No temporary file is left beside the live one.
  QCOMPARE(QDir(program_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList{QStringLiteral("Table1.mdb")});
  if (sourceExists) QCOMPARE(ReadAll(source), sourceData);
}

// Escape and the window system's close give no answer to the question: the
// box stays, and only Yes or No end it.
void RestoreTest::questionWantsAnAnswer() {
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
void RestoreTest::quotedTextIsTheName() {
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

// Run with LANG=zh_CN.UTF-8 (a CTest entry of its own): the question's
// buttons are labelled in Chinese; in any other language this checks nothing.
void RestoreTest::buttonsSpeakTheUsersLanguage() {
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

int main(int argc, char** argv) { return RunTests<RestoreTest>(argc, argv); }

#include "restore_test.moc"
