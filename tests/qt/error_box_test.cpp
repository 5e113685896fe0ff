// The error box of a handler that throws, and the plain message dialog's
// layout.
#include "driver.h"

using namespace driver;

// The test program's title: its file name without the extension.
const QString kTitle = QStringLiteral("qt_error_box");

// ErrorBoxTest reuses its base class's constructor. Each `_data` slot fills the table of rows that
// the test of the same name fetches.
class ErrorBoxTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void errorBox_data();
  void errorBox();
  void plainDialogLayout_data();
  void plainDialogLayout();
};

void ErrorBoxTest::errorBox_data() {
  QTest::addColumn<bool>("standardError");
  QTest::addColumn<QString>("message");
  // This row throws a std::runtime_error with the same text the box must show. The other row
  // throws an int, which carries no text, so the box is expected to say "Unknown error" instead.
  QTest::newRow("std::runtime_error") << true << "磁盘已满";
  QTest::newRow("anything else") << false << "Unknown error";
}

void ErrorBoxTest::errorBox() {
  QFETCH(bool, standardError);
  QFETCH(QString, message);
  const vcl::TNotifyEvent saved = form_.Button1->OnClick;
  form_.Button1->OnClick = [standardError](vcl::TObject&) {
    if (standardError) throw std::runtime_error("磁盘已满");
    throw 42;
  };
  Box box;
  // One modal window is expected: the error box, read into box and closed with OK.
  const int modals = AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton); },
                                  {Press(QMessageBox::Ok, box)});
  // The saved handler goes back before any QCOMPARE. A failing compare leaves the test at once,
  // and the throwing handler would otherwise stay on Button1 for the cases that follow.
  form_.Button1->OnClick = saved;
  QCOMPARE(modals, 1);
  QCOMPARE(box.title, kTitle);
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  // The program goes on: the button works again.
  Edit("Edit1")->setText(work_->path());
  // Edit1 now names an existing folder, so the second click runs the normal handler and must end
  // in the backup's success box.
  Box next;
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton); },
                        {Press(QMessageBox::Ok, next)}),
           1);
  QCOMPARE(next.text, QStringLiteral("数据库备份成功！"));
}

void ErrorBoxTest::plainDialogLayout_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("wraps");
  QTest::newRow("short") << "请选择档案文件！" << false;
  // Both long rows are meant to be wider than half a screen: one has no spaces to break at, the
  // other breaks between words.
  QTest::newRow("long Chinese") << QStringLiteral("此档案将覆盖原档案，").repeated(20) << true;
  QTest::newRow("long Latin") << QStringLiteral("the quick brown fox jumps over the lazy dog ").repeated(8) << true;
}

// Centred on the screen, wrapped at half its width.
void ErrorBoxTest::plainDialogLayout() {
  QFETCH(QString, text);
  QFETCH(bool, wraps);
  Plain seen;
  QCOMPARE(AnswerModals([&] { vcl::ShowMessage(application_, text.toStdString()); },
                        {Dismiss(Qt::Key_Return, seen)}),
           1);
  QCOMPARE(seen.text, text);
  const QRect screen = window_->screen()->geometry();
  // A frame centre within 2 pixels of the screen centre counts as centred, which allows for
  // rounding, e.g. with an odd-sized frame.
  QVERIFY2((seen.frame.center() - screen.center()).manhattanLength() <= 2,
           qPrintable(QStringLiteral("dialog at %1,%2 %3x%4")
                          .arg(seen.frame.x())
                          .arg(seen.frame.y())
                          .arg(seen.frame.width())
                          .arg(seen.frame.height())));
  QVERIFY(seen.label.width() <= screen.width() / 2);
  const int line = QFontMetrics(QApplication::font()).height();
  // The label counts as wrapped when it is at least two lines of the application font high, e.g.
  // 32 pixels or more for a 16-pixel line. The result must match the row's wraps flag.
  QCOMPARE(seen.label.height() >= 2 * line, wraps);
  // Wrapped lines fill the half screen up to about a word.
  if (wraps) QVERIFY(seen.label.width() > screen.width() / 2 - 4 * line);
}

int main(int argc, char** argv) { return RunTests<ErrorBoxTest>(argc, argv); }

#include "error_box_test.moc"
