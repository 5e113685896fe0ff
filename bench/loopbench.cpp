// How long the window's event loop goes without a turn during a backup.
//   loopbench PROGRAM_FOLDER BACKUP_FOLDER
// The real main window backs PROGRAM_FOLDER/Table1.mdb up into BACKUP_FOLDER
// from a mouse click on its button and the result box is answered. A 1-ms
// timer on the interface thread notes each time the loop gets round to it,
// from the click until the result box shows, with the CPU time the thread
// has used so far: a gap in which the thread used no CPU is the machine
// holding it back, not the program's own work.
//   loopbench --reference COMMAND
// The same timer in a bare event loop with no window while COMMAND (a shell
// command, such as another program's copy) runs in a process of its own: what
// the machine itself does to a loop while something else copies.
// Prints one line of tab-separated figures, times in milliseconds:
//   span turns p50 p90 p99 p99.9 max cpu_in_max busiest dialog bar
//   max_at sleeps_in_max preempted_in_max pageins_in_max
// (gaps between turns; cpu_in_max: the thread's CPU time within the longest
// gap; busiest: the most CPU time it used within any gap; dialog and bar: the
// progress dialog was seen, and the furthest its bar got, of 1000; max_at:
// when the longest gap began, from the start; within the longest gap:
// sleeps, the times the thread went to sleep, its loop's own wait for the
// timer included; preempted, the times the machine took the CPU from it;
// pageins, the pages it waited for from the disk).
// Exit code 0 when the backup (or the command) succeeded, 1 otherwise.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "app/app_path.h"
#include "os/os.h"
#include "ui/form1.h"
#include "vcl/forms.h"

namespace {

qint64 ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return qint64{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

rusage ThreadUsage() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u;
}

// The turns of the event loop, as the loop's own timer sees them.
class Probe {
 public:
  Probe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Turn(); });
    turns_.reserve(1 << 20);
  }
  void Start() {
    clock_.start();
    turns_.clear();
    Turn();
    timer_.start();
  }
  // The end of the span measured: a last turn, then no more.
  void Stop() {
    if (!timer_.isActive()) return;
    Turn();
    timer_.stop();
  }

  void Print(const char* dialog, int bar) const {
    std::vector<double> gaps;
    double cpuInMax = 0, busiest = 0, longest = -1;
    std::size_t max = 0;  // the turn that ended the longest gap
    for (std::size_t i = 1; i < turns_.size(); ++i) {
      const double gap = static_cast<double>(turns_[i].wall - turns_[i - 1].wall) / 1e6;
      const double cpu = static_cast<double>(turns_[i].cpu - turns_[i - 1].cpu) / 1e6;
      gaps.push_back(gap);
      busiest = std::max(busiest, cpu);
      if (gap > longest) {
        longest = gap;
        cpuInMax = cpu;
        max = i;
      }
    }
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double p) {
      if (gaps.empty()) return 0.0;
      return gaps[static_cast<std::size_t>(p / 100 * static_cast<double>(gaps.size() - 1) + 0.5)];
    };
    const double span = turns_.empty() ? 0 : static_cast<double>(turns_.back().wall - turns_.front().wall) / 1e6;
    double maxAt = 0;
    long sleeps = 0, preempted = 0, pageIns = 0;
    if (max > 0) {
      const Sample &before = turns_[max - 1], &after = turns_[max];
      maxAt = static_cast<double>(before.wall - turns_.front().wall) / 1e6;
      sleeps = after.sleeps - before.sleeps;
      preempted = after.preempted - before.preempted;
      pageIns = after.pageIns - before.pageIns;
    }
    std::printf("%.1f\t%zu\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%s\t%d\t%.1f\t%ld\t%ld\t%ld\n", span, gaps.size(),
                at(50), at(90), at(99), at(99.9), gaps.empty() ? 0.0 : gaps.back(), cpuInMax, busiest, dialog, bar,
                maxAt, sleeps, preempted, pageIns);
  }

 private:
  void Turn() {
    const rusage usage = ThreadUsage();
    turns_.push_back({clock_.nsecsElapsed(), ThreadCpuNs(), usage.ru_nvcsw, usage.ru_nivcsw, usage.ru_majflt});
  }

  struct Sample {
    qint64 wall, cpu;
    long sleeps, preempted, pageIns;
  };
  QTimer timer_;
  QElapsedTimer clock_;
  std::vector<Sample> turns_;
};

int Reference(const QString& command) {
  int argc = 1;
  char name[] = "loopbench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  Probe probe;
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  QObject::connect(&process, &QProcess::finished, [&] {
    probe.Stop();
    QApplication::quit();
  });
  probe.Start();
  process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
  if (!process.waitForStarted()) return 1;
  QApplication::exec();
  probe.Print("-", 0);
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? 0 : 1;
}

int BackUp(const std::string& programFolder, const std::string& backupFolder) {
  vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
  TForm1& form = application.CreateForm<TForm1>();
  form.Show();
  // The database lies in the folder given, not beside this program's file.
  AppPath = programFolder + (app::EndsInSeparator(programFolder) ? "" : app::Separator());
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("Form1")) window = w;
  }
  if (!window || !QTest::qWaitForWindowActive(window)) {
    std::fprintf(stderr, "the main window did not show\n");
    return 1;
  }
  window->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QString::fromStdString(backupFolder));
  auto* button = window->findChild<QPushButton*>(QStringLiteral("Button1"));

  // Notes the progress dialog and its bar; the result box ends the span and is answered.
  Probe probe;
  bool dialogSeen = false;
  int bar = 0;
  QString result;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QProgressDialog*>(modal)) {
      dialogSeen = true;
      bar = std::max(bar, dialog->value());
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      probe.Stop();
      result = box->text();
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) QTest::mouseClick(ok, Qt::LeftButton);
    }
  });
  answer.start();
  probe.Start();
  QTest::mouseClick(button, Qt::LeftButton);  // returns once the box is answered
  probe.Stop();
  answer.stop();
  probe.Print(dialogSeen ? "yes" : "no", bar);
  if (result != QStringLiteral("数据库备份成功！")) {
    std::fprintf(stderr, "the backup did not succeed: %s\n", qPrintable(result));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 2;
  if (argc == 3 && std::string_view(argv[1]) == "--reference") {
    rc = Reference(QString::fromLocal8Bit(argv[2]));
  } else if (argc == 3) {
    rc = BackUp(argv[1], argv[2]);
    AppPath.clear();
  } else {
    std::fprintf(stderr, "usage: loopbench PROGRAM_FOLDER BACKUP_FOLDER | --reference COMMAND\n");
  }
  return rc;
}
