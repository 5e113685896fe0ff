// The backup through the main window: the copy into the typed folder, its box,
// and the plain message for a blank box.
#include "driver.h"

using namespace driver;

// The test program's title: its file name without the extension.
const QString kTitle = QStringLiteral("qt_backup");

class BackupTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void backUp_data();
  void backUp();
  void nothingToDo_data();
  void nothingToDo();
};

void BackupTest::backUp_data() {
  QTest::addColumn<QString>("folder");  // under the work folder
  QTest::addColumn<bool>("copied");
  QTest::newRow("folder with separator") << "/" << true;
  QTest::newRow("folder without separator") << "" << true;
  QTest::newRow("Chinese folder name") << "/备份/" << true;
  QTest::newRow("missing folder") << "/missing/" << false;
}

void BackupTest::backUp() {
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
void BackupTest::nothingToDo_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("message");
  QTest::newRow("backup, empty, Enter") << "Button1" << "" << int(Qt::Key_Return) << "请选择数据库文件存放路径！";
  QTest::newRow("backup, blanks, Escape") << "Button1" << " \t " << int(Qt::Key_Escape) << "请选择数据库文件存放路径！";
  QTest::newRow("restore, empty, Escape") << "Button2" << "" << int(Qt::Key_Escape) << "请选择档案文件！";
  QTest::newRow("restore, empty, Enter") << "Button2" << "" << int(Qt::Key_Return) << "请选择档案文件！";
}

void BackupTest::nothingToDo() {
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

int main(int argc, char** argv) { return RunTests<BackupTest>(argc, argv); }

#include "backup_test.moc"
