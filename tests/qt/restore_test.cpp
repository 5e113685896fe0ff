// The restore through the main window: the question, the copy over the live
// database, the result box.
#include <QDateTime>
#include <QUrl>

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
  void refusedBeforeAsking_data();
  void refusedBeforeAsking();
  void questionSaysWhatReplacesWhat_data();
  void questionSaysWhatReplacesWhat();
  void theOldDatabaseGoesToTheTrash();
  void withoutATrashItStaysBeside();

 private:
  // The user's Trash, as this test's own XDG_DATA_HOME places it.
  QString Trash() const { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash"); }
  // The home Trash takes files of its own disk only (a tmpfs has its own):
  // the program's folder moves beside it.
  bool ProgramBesideTheTrash() {
    program_ = std::make_unique<QTemporaryDir>(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/程序 目录-XXXXXX"));
    AppPath = program_->path().toStdString() + "/";
    return program_->isValid() && WriteAll(Live(), liveData_);
  }
  // Restores from source with Yes and OK; the two boxes.
  int RestoreWithYes(const QString& source, Box& question, Box& done) {
    Edit("Edit2")->setText(source);
    return AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); },
                        {Press(QMessageBox::Yes, question), Press(QMessageBox::Ok, done)});
  }
};

void RestoreTest::restore_data() {
  QTest::addColumn<bool>("sourceExists");
  QTest::addColumn<bool>("liveExists");  // a database in the program's folder before
  QTest::addColumn<int>("answer");       // NoButton: refused before any question
  QTest::addColumn<QString>("result");   // the second box's text, empty when none
  QTest::newRow("No") << true << true << int(QMessageBox::No) << "";
  QTest::newRow("Yes by Enter") << true << true << int(QMessageBox::Default) << "数据库还原成功！";
  QTest::newRow("source missing") << false << true << int(QMessageBox::NoButton) << "数据库还原失败！";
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

  const bool asked = answer != QMessageBox::NoButton;
  Box question, done;
  std::vector<Answer> answers;
  if (asked) answers.push_back(Press(QMessageBox::StandardButton(answer), question));
  if (!result.isEmpty()) answers.push_back(Press(QMessageBox::Ok, done));
  const int modals =
      AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); }, std::move(answers));
  QCOMPARE(modals, int(asked) + int(!result.isEmpty()));

  if (asked) {
    QCOMPARE(question.title, QStringLiteral("提示框"));
    QCOMPARE(question.text, liveExists ? QStringLiteral("是否还原档案，此档案将覆盖原档案")
                                       : QStringLiteral("是否还原档案，还原将新建数据库 Table1.mdb"));
    QVERIFY2(question.details.startsWith(QStringLiteral("所选的档案：档案 2024.mdb\n所在文件夹：") + work_->path() +
                                         QStringLiteral("\n大小：9.8 KB，最后修改：")),
             qPrintable(question.details));
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.defaultButton, QMessageBox::Yes);
  }
  if (!result.isEmpty()) {
    QCOMPARE(done.title, QStringLiteral("还原数据"));
    QCOMPARE(done.text, result);
    // Below the success line, in a sentence of its own: the database was
    // made there, or where the one it replaced now is.
    const QString made = QStringLiteral("程序所在的文件夹（") + program_->path() +
                         QStringLiteral("/）中原来没有数据库，还原的档案现在已作为 Table1.mdb 放在这个文件夹中。");
    if (!sourceExists) {
      QCOMPARE(done.details, QStringLiteral("所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。"));
    } else if (liveExists) {
      QVERIFY2(done.details.startsWith(QStringLiteral("原来的数据库已放进回收站，名为“Table1（还原前 ")),
               qPrintable(done.details));
    } else {
      QCOMPARE(done.details, made);
    }
    QCOMPARE(done.icon, QMessageBox::Information);
    QCOMPARE(done.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(done.owner, window_);
  }
  const bool replaced = sourceExists && !result.isEmpty();
  QCOMPARE(ReadAll(Live()), replaced ? sourceData : liveExists ? liveData_ : QByteArray());
  // No temporary file is left beside the live one, nor the old one, which
  // went into the bin.
  QCOMPARE(QDir(program_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList{QStringLiteral("Table1.mdb")});
  if (sourceExists) QCOMPARE(ReadAll(source), sourceData);
}

// Escape and the window system's close give no answer to the question: the
// box stays, and only Yes or No end it.
void RestoreTest::questionWantsAnAnswer() {
  QVERIFY(WriteAll(work_->filePath(QStringLiteral("any.mdb")), "a backup"));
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
  QVERIFY(WriteAll(work_->filePath(QStringLiteral("any.mdb")), "a backup"));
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

// What the copy would refuse at once is refused before the question, with
// the restore's failure box and its cause.
void RestoreTest::refusedBeforeAsking_data() {
  QTest::addColumn<QString>("name");  // under the work folder
  QTest::addColumn<QString>("reason");
  QTest::newRow("a folder") << "档案 夹" << "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。";
  QTest::newRow("a missing file") << "没有.mdb" << "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。";
}

void RestoreTest::refusedBeforeAsking() {
  QFETCH(QString, name);
  QFETCH(QString, reason);
  QVERIFY(QDir(work_->path()).mkpath(QStringLiteral("档案 夹")));
  Edit("Edit2")->setText(work_->filePath(name));
  Box box;
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); },
                        {Press(QMessageBox::Ok, box)}),
           1);
  QCOMPARE(box.title, QStringLiteral("还原数据"));
  QCOMPARE(box.text, QStringLiteral("数据库还原失败！"));
  QCOMPARE(box.details, reason);
  QCOMPARE(box.icon, QMessageBox::Information);
  QCOMPARE(ReadAll(Live()), liveData_);
}

// The question's lines for an older file, an empty file and where there is
// no database.
void RestoreTest::questionSaysWhatReplacesWhat_data() {
  QTest::addColumn<QByteArray>("data");
  QTest::addColumn<int>("hours");  // the file's last change after the database's
  QTest::addColumn<bool>("liveExists");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QStringList>("absent");
  const QString older = QStringLiteral("注意：所选的档案比现在的数据库旧。");
  const QString empty = QStringLiteral("注意：所选的档案是空的（0 字节），里面没有任何数据。");
  const QString kept = QStringLiteral("现在的数据库不会被删除：还原成功后，它会被放进回收站，名为“Table1（还原前 还原的日期和时间）.mdb”");
  const QString replaced = QStringLiteral("将被覆盖的数据库：Table1.mdb");
  const QString ask = QStringLiteral("是否还原档案，此档案将覆盖原档案");
  QTest::newRow("older") << QByteArray(3000, 'x') << -30 << true << ask
                         << QStringList{older, replaced, kept, QStringLiteral("大小：2.9 KB")} << QStringList{empty};
  QTest::newRow("empty") << QByteArray() << 2 << true << ask
                         << QStringList{empty, replaced, kept, QStringLiteral("大小：0 字节")} << QStringList{older};
  QTest::newRow("no database") << QByteArray(3000, 'x') << -30 << false
                               << QStringLiteral("是否还原档案，还原将新建数据库 Table1.mdb")
                               << QStringList{QStringLiteral("中现在没有数据库，还原后此档案将作为 Table1.mdb 放在那里。")}
                               << QStringList{older, replaced, kept};
}

void RestoreTest::questionSaysWhatReplacesWhat() {
  QFETCH(QByteArray, data);
  QFETCH(int, hours);
  QFETCH(bool, liveExists);
  QFETCH(QString, first);
  QFETCH(QStringList, lines);
  QFETCH(QStringList, absent);
  const QString source = work_->filePath(QStringLiteral("旧 档案.mdb"));
  QVERIFY(WriteAll(source, data));
  const QDateTime liveTime = QFileInfo(Live()).lastModified(), sourceTime = liveTime.addSecs(hours * 3600);
  {
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(sourceTime, QFileDevice::FileModificationTime));
  }
  if (!liveExists) QVERIFY(QFile::remove(Live()));
  Edit("Edit2")->setText(source);
  Box question;
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); },
                        {Press(QMessageBox::No, question)}),
           1);
  QCOMPARE(question.text, first);
  QVERIFY2(question.details.contains(QStringLiteral("所选的档案：旧 档案.mdb\n所在文件夹：") + work_->path()),
           qPrintable(question.details));
  QVERIFY2(question.details.contains(QStringLiteral("最后修改：") + sourceTime.toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
           qPrintable(question.details));
  for (const QString& line : lines) QVERIFY2(question.details.contains(line), qPrintable(line + "\n" + question.details));
  for (const QString& line : absent) QVERIFY2(!question.details.contains(line), qPrintable(line + "\n" + question.details));
  QCOMPARE(ReadAll(Live()), liveExists ? liveData_ : QByteArray());
}

// After a restore the old database is in the user's Trash under its dated
// name, with the program's folder as its original place; restored from the
// Trash beside the database, the program restores from it like any backup.
void RestoreTest::theOldDatabaseGoesToTheTrash() {
  if (qEnvironmentVariable("XDG_DATA_HOME").isEmpty()) QSKIP("no Trash of the test's own (XDG_DATA_HOME)");
  QDir(Trash()).removeRecursively();  // what earlier cases put there
  QVERIFY(ProgramBesideTheTrash());
  const QString source = work_->filePath(QStringLiteral("档案.mdb"));
  QVERIFY(WriteAll(source, "the backup"));
  Box question, done;
  QCOMPARE(RestoreWithYes(source, question, done), 2);
  QCOMPARE(ReadAll(Live()), QByteArray("the backup"));
  const QStringList trashed = QDir(Trash() + QStringLiteral("/files")).entryList(QDir::Files);
  QVERIFY2(trashed.size() == 1, qPrintable(done.details));
  const QString name = trashed[0];
  QVERIFY2(QRegularExpression(QStringLiteral("^Table1（还原前 \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d）\\.mdb$"))
               .match(name)
               .hasMatch(),
           qPrintable(name));
  QCOMPARE(ReadAll(Trash() + QStringLiteral("/files/") + name), liveData_);
  QFile info(Trash() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
  QVERIFY(info.open(QIODevice::ReadOnly));
  const QString path = QUrl::fromPercentEncoding(info.readAll());
  QVERIFY2(path.contains(QStringLiteral("Path=") + program_->path() + QStringLiteral("/") + name), qPrintable(path));
  QCOMPARE(done.details, QStringLiteral("原来的数据库已放进回收站，名为“") + name +
                             QStringLiteral("”。还原错了，可以从回收站把它还原回来。"));
  QCOMPARE(QDir(program_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
           QStringList{QStringLiteral("Table1.mdb")});

  // The bin's 还原 puts it back beside the database; restored from there it
  // is the database again.
  QVERIFY(QFile::rename(Trash() + QStringLiteral("/files/") + name, program_->filePath(name)));
  QCOMPARE(RestoreWithYes(program_->filePath(name), question, done), 2);
  QCOMPARE(done.text, QStringLiteral("数据库还原成功！"));
  QCOMPARE(ReadAll(Live()), liveData_);
}

// A Trash that cannot be used: the old database stays beside the live one
// under its dated name, and the box says so.
void RestoreTest::withoutATrashItStaysBeside() {
  if (qEnvironmentVariable("XDG_DATA_HOME").isEmpty()) QSKIP("no Trash of the test's own (XDG_DATA_HOME)");
  QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME"));
  QDir(Trash()).removeRecursively();
  QVERIFY(WriteAll(Trash(), "not a folder"));
  QVERIFY(ProgramBesideTheTrash());
  const QString source = work_->filePath(QStringLiteral("档案.mdb"));
  QVERIFY(WriteAll(source, "the backup"));
  Box question, done;
  QCOMPARE(RestoreWithYes(source, question, done), 2);
  QFile::remove(Trash());
  QCOMPARE(ReadAll(Live()), QByteArray("the backup"));
  QStringList names = QDir(program_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  names.removeAll(QStringLiteral("Table1.mdb"));
  QCOMPARE(names.size(), 1);
  QCOMPARE(ReadAll(program_->filePath(names[0])), liveData_);
  QCOMPARE(done.details, QStringLiteral("原来的数据库保留在文件夹 ") + program_->path() + QStringLiteral(" 中，名为“") +
                             names[0] + QStringLiteral("”。还原错了，可以用本程序从它恢复。"));
}

int main(int argc, char** argv) { return RunTests<RestoreTest>(argc, argv); }

#include "restore_test.moc"
