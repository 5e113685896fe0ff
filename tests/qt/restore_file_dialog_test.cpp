// The file dialog opened by the lower >>>, for the backup to restore.
#include "driver.h"

using namespace driver;

class RestoreFileDialogTest : public Form1Test {
  Q_OBJECT

 public:
  using Form1Test::Form1Test;

 private slots:
  void fileOpenDialog();
};

void RestoreFileDialogTest::fileOpenDialog() {
  // A name typed for a file that does not exist is taken as it is.
  const QString picked = work_->filePath(QStringLiteral("新档案.mdb"));
  // Picking elsewhere leaves the current folder.
  const QString currentFolder = QDir::currentPath();
  QVERIFY(currentFolder != work_->path());
  QStringList preselected;
  const auto open = [&](const std::function<void(QFileDialog&)>& answer) {
    const int modals = AnswerModals([&] { QTest::mouseClick(Child<QToolButton>("SpeedButton2"), Qt::LeftButton); },
                                    {[&](QWidget* modal) {
                                      auto* dialog = qobject_cast<QFileDialog*>(modal);
                                      QVERIFY(dialog);
                                      QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
                                      QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
                                      QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
                                      for (const QString& filter : dialog->nameFilters()) {
                                        QVERIFY2(filter.endsWith(QLatin1String("(*)")), qPrintable(filter));
                                      }
                                      preselected = dialog->selectedFiles();
                                      answer(*dialog);
                                    }});
    QCOMPARE(modals, 1);
  };

  open([&](QFileDialog& d) {
    d.setDirectory(work_->path());
    // Typed in full into the name box and confirmed with Enter.
    auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(picked);
    QTest::keyClick(name, Qt::Key_Return);
  });
  QCOMPARE(Edit("Edit2")->text(), picked);
  QVERIFY(!QFile::exists(picked));

  // Opened again on the last pick; Cancel changes nothing.
  Edit("Edit2")->setText(QStringLiteral("typed in between"));
  open([](QFileDialog& d) { d.reject(); });
  QCOMPARE(preselected, QStringList{picked});
  QCOMPARE(Edit("Edit2")->text(), QStringLiteral("typed in between"));
  QCOMPARE(QDir::currentPath(), currentFolder);
}

int main(int argc, char** argv) { return RunTests<RestoreFileDialogTest>(argc, argv); }

#include "restore_file_dialog_test.moc"
