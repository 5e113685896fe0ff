// The message boxes' width: a path in a box's text is not broken inside a
// name. What the label shows is read from a text layout of its own text,
// font and width, the way the label wraps it.
#include <QTextLayout>

#include "driver.h"

using namespace driver;

namespace {

// What a box showed: its width, and each label's text as it wraps it.
struct Shown {
  int width = 0;
  QStringList text, details;  // one entry a line
  bool linesMatchLabel = true;
};

QStringList Lines(const QLabel* label, bool* matchesLabel) {
  QString text = label->text();
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
  layout.setTextOption(option);
  const int width = label->contentsRect().width() - 2 * label->margin();
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
  layout.endLayout();
  QStringList lines;
  for (int i = 0; i < layout.lineCount(); ++i) {
    lines << Unjoined(text.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength()));
  }
  // The label itself takes as many lines' height for its width.
  const QMargins margins = label->contentsMargins();
  const int height = label->heightForWidth(label->width()) - margins.top() - margins.bottom() - 2 * label->margin();
  const int lineHeight = label->fontMetrics().lineSpacing();
  if (label->wordWrap() && (height + lineHeight / 2) / lineHeight != lines.size()) *matchesLabel = false;
  return lines;
}

Answer Read(Shown& shown) {
  return [&shown](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    shown.width = box->width();
    const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const auto* details = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(text);
    shown.text = Lines(text, &shown.linesMatchLabel);
    if (details && !details->text().isEmpty()) shown.details = Lines(details, &shown.linesMatchLabel);
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  };
}

// Which lines hold a part of the path.
QList<int> LinesOf(const QStringList& lines, const QString& path) {
  const QString joined = lines.join(QString());
  const int start = static_cast<int>(joined.indexOf(path));
  QList<int> found;
  int at = 0;
  for (int i = 0; i < lines.size(); ++i) {
    const int end = at + static_cast<int>(lines[i].size());
    if (start >= 0 && at < start + path.size() && end > start) found << i;
    at = end;
  }
  return found;
}

QString Describe(const Shown& shown) {
  return QStringLiteral("%1 px wide: [%2] [%3]")
      .arg(shown.width)
      .arg(shown.text.join(" | "), shown.details.join(" | "));
}

}  // namespace

class BoxWidthTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void pathOnOneLine_data();
  void pathOnOneLine();
  void longPathBrokenAtSeparators();
  void noPathNoWider();
  void causeOfABackup();
  void noWordBroken_data();
  void noWordBroken();
};

void BoxWidthTest::pathOnOneLine_data() {
  QTest::addColumn<QString>("text");  // %1 is the path
  QTest::addColumn<QString>("path");
  QTest::newRow("three folders, Chinese names, in the details")
      << "数据库备份失败！\n\n备份用的文件夹（%1）不存在。请检查路径是否写对，或者先新建这个文件夹。"
      << "/home/张三/数据库 备份/二〇二四年";
  QTest::newRow("three folders, Latin names, after a colon")
      << "数据库备份失败！\n\n找不到备份文件夹所在的磁盘或网络位置：%1。请插好 U 盘，或者连上网络文件夹。"
      << "/media/office-pc/backup-2024/daily";
  QTest::newRow("three folders, in a long first line")
      << "数据库文件 Table1.mdb 不在程序的文件夹（%1）中。请把本程序放到存放 Table1.mdb 的文件夹中，再从那里启动。"
      << "/home/li-si/公司 资料/财务数据库";
  // The program's own causes that name a part of the folder before more words.
  QTest::newRow("a stick's place, before the sentence goes on")
      << "数据库备份失败！\n\n备份文件夹（/media/用户/U 盘/备份）不存在：“%1”是 U 盘或移动硬盘插上后才会出现的位置，"
         "它现在没有。请先把 U 盘或移动硬盘插好再重试；否则请检查路径是否写对。"
      << "/media/用户";
  QTest::newRow("a folder above that is not there, before the sentence goes on")
      << "数据库备份失败！\n\n备份文件夹（/home/张三/不在/备份）不存在：其中的“%1”就已经不存在了。可能是路径写错了，"
         "或者它所在的 U 盘、移动硬盘或网络文件夹没有连接。请检查后重试，或点“>>>”重新选择。"
      << "/home/张三/不在";
}

// Without the fix Qt wraps at half the screen: inside the path.
void BoxWidthTest::pathOnOneLine() {
  QFETCH(QString, text);
  QFETCH(QString, path);
  Shown shown;
  QCOMPARE(AnswerModals([&] { vcl::MessageBox(form_, text.arg(path).toStdString(), "备份数据", 0x40); }, {Read(shown)}),
           1);
  const QStringList& lines = text.contains(QStringLiteral("\n\n")) ? shown.details : shown.text;
  QVERIFY2(LinesOf(lines, path).size() == 1, qPrintable(Describe(shown)));
  QVERIFY2(shown.linesMatchLabel, qPrintable(Describe(shown)));
  QVERIFY2(lines.size() > 1, qPrintable(Describe(shown)));  // the text wraps: the path fits by the width
  QVERIFY(shown.width <= window_->screen()->availableGeometry().width() * 2 / 3);
}

// A path wider than the box may be: broken, but only after a '/'.
void BoxWidthTest::longPathBrokenAtSeparators() {
  const QString path =
      QStringLiteral("/home/张三/公司资料/财务部/二〇二四年/十二月/数据库备份/每日备份/第二份副本/最新");
  Shown shown;
  QCOMPARE(AnswerModals(
               [&] {
                 vcl::MessageBox(form_, "数据库备份失败！\n\n备份用的文件夹（" + path.toStdString() + "）不存在。",
                                 "备份数据", 0x40);
               },
               {Read(shown)}),
           1);
  const QList<int> held = LinesOf(shown.details, path);
  QVERIFY2(held.size() > 1, qPrintable(Describe(shown)));
  for (int i = held.front(); i < held.back(); ++i) {
    QVERIFY2(shown.details[i].endsWith(QLatin1Char('/')), qPrintable(Describe(shown)));
  }
  QVERIFY2(shown.linesMatchLabel, qPrintable(Describe(shown)));
  QVERIFY(shown.width <= window_->screen()->availableGeometry().width() * 2 / 3);
}

// A text without a path keeps Qt's own width, at most half the screen.
void BoxWidthTest::noPathNoWider() {
  Shown shown;
  QCOMPARE(AnswerModals(
               [&] {
                 vcl::MessageBox(form_,
                                 "数据库备份失败！\n\n写入的数据读回时不一致，磁盘可能有问题。请换一个 U 盘或磁盘，"
                                 "然后再试一次。旧的备份还在。",
                                 "备份数据", 0x40);
               },
               {Read(shown)}),
           1);
  QVERIFY2(shown.details.size() > 1, qPrintable(Describe(shown)));
  QVERIFY2(shown.width <= window_->screen()->availableGeometry().width() / 2, qPrintable(Describe(shown)));
}

// The box of a backup started away from the database names the program's
// folder: on one line.
void BoxWidthTest::causeOfABackup() {
  QVERIFY(QDir(program_->path()).mkpath(QStringLiteral("资料/数据库")));
  AppPath = program_->filePath(QStringLiteral("资料/数据库")).toStdString() + "/";
  Edit("Edit1")->setText(work_->path());
  Shown shown;
  QCOMPARE(AnswerModals([&] { QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton); }, {Read(shown)}), 1);
  QCOMPARE(shown.text, QStringList{QStringLiteral("数据库备份失败！")});
  const QString path = QString::fromStdString(AppPath);
  QVERIFY2(shown.details.join(QString()).contains(path), qPrintable(Describe(shown)));
  QVERIFY2(LinesOf(shown.details, path).size() == 1, qPrintable(Describe(shown)));
  QVERIFY2(shown.linesMatchLabel, qPrintable(Describe(shown)));
  QVERIFY(shown.width <= window_->screen()->availableGeometry().width() * 2 / 3);
}

// Long causes wrap only between words: after punctuation, at a space or a
// separator, never between two Chinese characters ("然后重" / "试").
void BoxWidthTest::noWordBroken_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("another program holds the database")
      << "数据库还原失败！\n\n请先关闭正在使用数据库的程序（“记账本 2024”、“财务数据库管理工具”），然后重试。";
  QTest::newRow("a disk that gave back other data")
      << "数据库备份失败！\n\n写入的数据读回时不一致，磁盘可能有问题。请换一个 U 盘或磁盘，然后再试一次。旧的备份还在。";
  QTest::newRow("a folder above that is not there")
      << "数据库备份失败！\n\n备份文件夹（/home/张三/不在/备份）不存在：其中的“/home/张三/不在”就已经不存在了。"
         "可能是路径写错了，或者它所在的 U 盘、移动硬盘或网络文件夹没有连接。请检查后重试，或点“>>>”重新选择。";
  QTest::newRow("a file as the folder")
      << "数据库备份失败！\n\n“/home/张三/备份/Table1.mdb”是一个文件，不是文件夹。备份要放在文件夹中：请改为存放这个"
         "文件的文件夹（/home/张三/备份），或点“>>>”选择一个文件夹。";
  QTest::newRow("a cancel") << "数据库还原已取消。\n\n程序所在文件夹中的数据库保持原样，没有任何改变。";
  QTest::newRow("a long first line")
      << "数据库文件 Table1.mdb 不在程序的文件夹中，程序找不到它；请把本程序放到存放数据库的文件夹中，再从那里启动，"
         "然后重试备份或还原。";
}

void BoxWidthTest::noWordBroken() {
  QFETCH(QString, text);
  Shown shown;
  QCOMPARE(AnswerModals([&] { vcl::MessageBox(form_, text.toStdString(), "还原数据", 0x40); }, {Read(shown)}), 1);
  const auto han = [](QChar c) { return c.script() == QChar::Script_Han; };
  int breaks = 0;
  for (const QStringList* lines : {&shown.text, &shown.details}) {
    for (int i = 1; i < lines->size(); ++i) {
      ++breaks;
      const QString& before = (*lines)[i - 1];
      const QString& after = (*lines)[i];
      QVERIFY2(!before.isEmpty() && !after.isEmpty(), qPrintable(Describe(shown)));
      QVERIFY2(!han(before.back()) || !han(after.front()), qPrintable(Describe(shown)));
    }
  }
  QVERIFY2(breaks > 0, qPrintable(Describe(shown)));  // it did wrap
  QVERIFY2(shown.linesMatchLabel, qPrintable(Describe(shown)));
  // Every word is there, in order.
  const QString details = shown.details.isEmpty() ? QString() : "\n\n" + shown.details.join(QString());
  QCOMPARE(shown.text.join(QString()) + details, text);
}

int main(int argc, char** argv) { return RunTests<BoxWidthTest>(argc, argv); }

#include "box_width_test.moc"
