// The main window made smaller or larger than its controls: the scroll bars
// come and go, the controls keep their places.
#include "driver.h"

using namespace driver;

class ScrollingTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void scrolling_data();
  void scrolling();
};

void ScrollingTest::scrolling_data() {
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

void ScrollingTest::scrolling() {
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

int main(int argc, char** argv) { return RunTests<ScrollingTest>(argc, argv); }

#include "scrolling_test.moc"
