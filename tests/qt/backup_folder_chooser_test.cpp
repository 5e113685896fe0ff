// The backup folder chooser opened by the upper >>>.
#include "driver.h"

using namespace driver;

class BackupFolderChooserTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void folderChooser();
};

void BackupFolderChooserTest::folderChooser() {
  const QString chosen = work_->filePath(QStringLiteral("备份 1"));
  QVERIFY(QDir().mkdir(chosen));
  Edit("Edit1")->setText(QStringLiteral("typed before"));
  const auto open = [&](const std::function<void(QFileDialog&)>& answer) {
    QString title, start;
    bool foldersOnly = false, directoryMode = false, ownDialog = false;
    const int modals = AnswerModals([&] { QTest::mouseClick(Child<QToolButton>("SpeedButton1"), Qt::LeftButton); },
                                    {[&](QWidget* modal) {
                                      auto* dialog = qobject_cast<QFileDialog*>(modal);
                                      QVERIFY(dialog);
                                      title = dialog->windowTitle();
                                      start = dialog->directory().absolutePath();
                                      foldersOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
                                      directoryMode = dialog->fileMode() == QFileDialog::Directory;
                                      ownDialog = dialog->testOption(QFileDialog::DontUseNativeDialog);
                                      answer(*dialog);
                                    }});
    QCOMPARE(modals, 1);
    QCOMPARE(title, QStringLiteral("选择保存的路径"));
    QVERIFY(foldersOnly && directoryMode && ownDialog);
    // No folder preselected: not the last choice, not the text of Edit1.
    QCOMPARE(start, QDir::homePath());
  };

  open([&](QFileDialog& d) {
    d.setDirectory(chosen);
    static_cast<QDialog&>(d).accept();
  });
  QCOMPARE(Edit("Edit1")->text(), chosen + QLatin1Char('/'));
  open([](QFileDialog& d) { d.reject(); });
  QCOMPARE(Edit("Edit1")->text(), chosen + QLatin1Char('/'));
}

int main(int argc, char** argv) { return RunTests<BackupFolderChooserTest>(argc, argv); }

#include "backup_folder_chooser_test.moc"
