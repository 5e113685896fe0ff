// The backup through the main window: the copy into the typed folder, its box,
// and the plain message for a blank box.
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include "driver.h"
#include "os/holders.h"

using namespace driver;

// The test program's title: its file name without the extension.
const QString kTitle = QStringLiteral("qt_backup");

namespace {

const QString kChosenMissing = QStringLiteral("所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。");

}  // namespace

class BackupTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void backUp_data();
  void backUp();
  void nothingToDo_data();
  void nothingToDo();
  void causesNameTheFile_data();
  void causesNameTheFile();
  void blanksAroundAPathGo_data();
  void blanksAroundAPathGo();
  void pastedForms_data();
  void pastedForms();
  void droppedFromTheFileManager();
  void heldByAnotherProgram();
};

void BackupTest::backUp_data() {
  QTest::addColumn<QString>("folder");  // under the work folder
  QTest::addColumn<bool>("copied");
  QTest::addColumn<QString>("details");  // the failure's, {work} for the work folder
  QTest::newRow("folder with separator") << "/" << true << "";
  QTest::newRow("folder without separator") << "" << true << "";
  QTest::newRow("Chinese folder name") << "/备份/" << true << "";
  // The folder named, as typed; its parent there, or the first folder that is not.
  QTest::newRow("missing folder") << "/missing/" << false
                                  << "备份文件夹（{work}/missing/）不存在。请检查路径是否写对，或者这个文件夹是否已被改名、"
                                     "移走或删除；也可以点“>>>”重新选择。";
  QTest::newRow("missing folder and parent")
      << "/不在/备份" << false
      << "备份文件夹（{work}/不在/备份）不存在：其中的“{work}/不在”就已经不存在了。可能是路径写错了，或者它所在的 U "
         "盘、移动硬盘或网络文件夹没有连接。请检查后重试，或点“>>>”重新选择。";
  // A file typed where the folder belongs: named, and the folder that holds it.
  QTest::newRow("a file as the folder") << "/旧备份.mdb" << false
                                        << "“{work}/旧备份.mdb”是一个文件，不是文件夹。备份要放在文件夹中：请改为存放这个"
                                           "文件的文件夹（{work}），或点“>>>”选择一个文件夹。";
}

void BackupTest::backUp() {
  QFETCH(QString, folder);
  QFETCH(bool, copied);
  QFETCH(QString, details);
  if (folder.endsWith(QStringLiteral(".mdb"))) {
    QVERIFY(WriteAll(work_->path() + folder, "older backup"));
  } else if (folder.contains(QStringLiteral("备份"))) {
    QVERIFY(QDir(work_->path()).mkdir(QStringLiteral("备份")));
  }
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
  QCOMPARE(box.details, QString(details).replace(QStringLiteral("{work}"), work_->path()));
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

// The program started outside the database's folder, a folder chosen as
// the restore's source: the box names what is wrong and what to do.
void BackupTest::causesNameTheFile_data() {
  QTest::addColumn<QString>("what");
  QTest::addColumn<QString>("details");
  QTest::newRow("backup without the database") << "no database" << "";  // the text names AppPath
  QTest::newRow("restore from a folder") << "folder" << "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。";
  QTest::newRow("restore from a file in a missing folder") << "missing folder" << kChosenMissing;
}

void BackupTest::causesNameTheFile() {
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
    // Refused before any question.
    modals = AnswerModals(click("Button2"), {Press(QMessageBox::Ok, result)});
    QCOMPARE(modals, 1);
    QCOMPARE(result.text, QStringLiteral("数据库还原失败！"));
    QCOMPARE(ReadAll(Live()), liveData_);
  }
  QCOMPARE(result.details, details);
  QCOMPARE(result.icon, QMessageBox::Information);
  QCOMPARE(result.owner, window_);
}

// A path pasted with what a document or a chat brings along: the blanks
// before and after it go. Blanks alone keep what they always did: the
// backup's plain dialog (nothingToDo); the restore refuses them at once with its box.
void BackupTest::blanksAroundAPathGo_data() {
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

void BackupTest::blanksAroundAPathGo() {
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
  // Blanks alone name no file: refused before the question.
  const bool asked = restore && !blanksOnly;
  Box question, result;
  std::vector<Answer> answers;
  if (asked) answers.push_back(Press(QMessageBox::Yes, question));
  answers.push_back(Press(QMessageBox::Ok, result));
  const int modals =
      AnswerModals([&] { QTest::mouseClick(Child<QPushButton>(qPrintable(button)), Qt::LeftButton); }, answers);
  QCOMPARE(modals, asked ? 2 : 1);
  if (asked) QCOMPARE(question.text, QStringLiteral("是否还原档案，此档案将覆盖原档案"));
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

// Paths as people paste them on Linux, in both rows: in quotes, from the
// home folder, as a file manager's address.
void BackupTest::pastedForms_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("typed");  // {work}: the work folder, {url}: its address
  QTest::newRow("backup, in quotes") << "Button1" << "\"{work}/备份 一\"";
  QTest::newRow("backup, in single quotes") << "Button1" << "'{work}/备份 一/'";
  QTest::newRow("backup, home folder") << "Button1" << "~/备份 一";
  QTest::newRow("backup, address") << "Button1" << "{url}/%E5%A4%87%E4%BB%BD%20%E4%B8%80/";
  QTest::newRow("restore, in quotes") << "Button2" << "\"{work}/备份 一/档案.mdb\"";
  QTest::newRow("restore, home folder") << "Button2" << "~/备份 一/档案.mdb";
  QTest::newRow("restore, address") << "Button2" << "{url}/%E5%A4%87%E4%BB%BD%20%E4%B8%80/%E6%A1%A3%E6%A1%88.mdb";
}

void BackupTest::pastedForms() {
  QFETCH(QString, button);
  QFETCH(QString, typed);
  const bool restore = button == QLatin1String("Button2");
  QVERIFY(QDir(work_->path()).mkdir(QStringLiteral("备份 一")));
  const QString folder = work_->filePath(QStringLiteral("备份 一"));
  const QByteArray archiveData = QByteArray("restored\0\xff", 10).repeated(700);
  QVERIFY(WriteAll(folder + QStringLiteral("/档案.mdb"), archiveData));
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", work_->path().toUtf8());
  typed.replace(QStringLiteral("{work}"), work_->path());
  typed.replace(QStringLiteral("{url}"), QUrl::fromLocalFile(work_->path()).toString(QUrl::FullyEncoded));
  Edit(restore ? "Edit2" : "Edit1")->setText(typed);
  Box question, result;
  std::vector<Answer> answers;
  if (restore) answers.push_back(Press(QMessageBox::Yes, question));
  answers.push_back(Press(QMessageBox::Ok, result));
  const int modals =
      AnswerModals([&] { QTest::mouseClick(Child<QPushButton>(qPrintable(button)), Qt::LeftButton); }, answers);
  qputenv("HOME", home);
  QCOMPARE(modals, restore ? 2 : 1);
  QCOMPARE(result.text, restore ? QStringLiteral("数据库还原成功！") : QStringLiteral("数据库备份成功！"));
  // A restore says where the database it replaced is now.
  if (restore) {
    QVERIFY2(result.details.startsWith(QStringLiteral("原来的数据库")), qPrintable(result.details));
  } else {
    QCOMPARE(result.details, QString());
  }
  if (restore) {
    QCOMPARE(ReadAll(Live()), archiveData);
  } else {
    QCOMPARE(ReadAll(folder + QStringLiteral("/Table1.mdb")), liveData_);
  }
  // The box keeps what the user typed.
  QCOMPARE(Edit(restore ? "Edit2" : "Edit1")->text(), typed);
}

// A folder dropped on the backup row, a file on the restore row, as a file
// manager drops them (addresses only): each box then holds the path itself,
// in place of what it held, and the copy takes it.
void BackupTest::droppedFromTheFileManager() {
  const QString archive = work_->filePath(QStringLiteral("档案 2024.mdb"));
  const QByteArray archiveData = QByteArray("dropped\0\xfe", 10).repeated(500);
  QVERIFY(WriteAll(archive, archiveData));
  const auto drop = [](QLineEdit* edit, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = edit->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &move);
    QVERIFY(move.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &dropped);
    QVERIFY(dropped.isAccepted());
  };
  Edit("Edit1")->setText(QStringLiteral("旧的文字"));
  drop(Edit("Edit1"), work_->path());
  QCOMPARE(Edit("Edit1")->text(), work_->path());
  drop(Edit("Edit2"), archive);
  QCOMPARE(Edit("Edit2")->text(), archive);

  Box backedUp, question, restored;
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton); },
                        {Press(QMessageBox::Ok, backedUp)}),
           1);
  QCOMPARE(backedUp.text, QStringLiteral("数据库备份成功！"));
  QCOMPARE(ReadAll(work_->filePath(QStringLiteral("Table1.mdb"))), liveData_);
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); },
                        {Press(QMessageBox::Yes, question), Press(QMessageBox::Ok, restored)}),
           2);
  QCOMPARE(restored.text, QStringLiteral("数据库还原成功！"));
  QCOMPARE(ReadAll(Live()), archiveData);
}

// Another program holds the live database (`sleep`, handed it open for
// writing by the shell): the backup's box and the restore's name it.
void BackupTest::heldByAnotherProgram() {
  const QString archive = work_->filePath(QStringLiteral("档案.mdb"));
  QVERIFY(WriteAll(archive, "archive"));
  QProcess holder;
  holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<>\"$0\"; exec sleep 600"), Live()});
  QVERIFY(holder.waitForStarted());
  QTRY_VERIFY_WITH_TIMEOUT(os::ProgramsHolding(Live().toStdString()) == std::vector<std::string>{"sleep"}, 30000);
  Edit("Edit1")->setText(work_->path());
  Edit("Edit2")->setText(archive);
  Box backedUp, question, restored;
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton); },
                        {Press(QMessageBox::Ok, backedUp)}),
           1);
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button2"), Qt::LeftButton); },
                        {Press(QMessageBox::Yes, question), Press(QMessageBox::Ok, restored)}),
           2);
  holder.kill();
  holder.waitForFinished();
  const QString named = QStringLiteral("请先关闭正在使用数据库的程序（“sleep”），然后重试。");
  QCOMPARE(backedUp.text, QStringLiteral("数据库备份失败！"));
  QCOMPARE(backedUp.details, named);
  QCOMPARE(restored.text, QStringLiteral("数据库还原失败！"));
  QCOMPARE(restored.details, named);
  QCOMPARE(ReadAll(Live()), liveData_);
  QVERIFY(!QFile::exists(work_->filePath(QStringLiteral("Table1.mdb"))));
}

int main(int argc, char** argv) { return RunTests<BackupTest>(argc, argv); }

#include "backup_test.moc"
