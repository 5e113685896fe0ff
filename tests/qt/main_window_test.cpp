// The main window as designed: its place, size, font and controls, the
// labels' texts, the tab order of the table and the names a screen reader reads.
#include "driver.h"

using namespace driver;

class MainWindowTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void mainWindow();
  void controls_data();
  void controls();
  void labelTexts();
  void tabOrderFromTable();
  void accessibleNames();
  void windowIcon();
};

// The window carries the program's icon: the Windows program's own image,
// pixel for pixel, read from its .ico by Qt's reader.
void MainWindowTest::windowIcon() {
  const QIcon icon = window_->windowIcon();
  QVERIFY(!icon.isNull());
  QImage ico(QString::fromUtf8(DBBACKUP_SOURCE_DIR "/res/dbbackup.ico"));
  QVERIFY2(!ico.isNull(), "Qt cannot read the .ico here");
  ico = ico.convertToFormat(QImage::Format_ARGB32);
  const QImage shown = icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
  QCOMPARE(shown.size(), QSize(32, 32));
  int differing = 0, opaque = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      differing += shown.pixel(x, y) != ico.pixel(x, y);
      opaque += qAlpha(ico.pixel(x, y)) == 255;
    }
  }
  QCOMPARE(differing, 0);
  QVERIFY(opaque > 100);  // a picture, not an empty square
}

void MainWindowTest::mainWindow() {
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

void MainWindowTest::controls_data() {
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

void MainWindowTest::controls() {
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

// A label that sizes itself follows a new text; the other one keeps its box.
void MainWindowTest::labelTexts() {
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
void MainWindowTest::tabOrderFromTable() {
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
void MainWindowTest::accessibleNames() {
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

int main(int argc, char** argv) { return RunTests<MainWindowTest>(argc, argv); }

#include "main_window_test.moc"
