#include "vcl/progress_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vcl::ProgressJob;
using vcl::ProgressReport;
using os::ProgressStage;
using vcl::ProgressView;

const std::vector<ProgressStage> kStages{{"写", 30, "已写入"}, {"读", 70, "已校验"}, {"等", 0, ""}};

// The bar's share of each stage is the caller's, the text the stage's, and
// a stage without a share keeps the bar and empties the line.
TEST(ProgressJob, TheViewFollowsTheStagesItWasGiven) {
  ProgressJob job(kStages);
  const ProgressView before = job.View();
  EXPECT_EQ(before.position, 0);
  EXPECT_EQ(before.text, "写");
  EXPECT_EQ(before.line, "");
  EXPECT_EQ(job.FirstText(), "写");

  const struct {
    std::uint64_t done;
    int stage;
    int position;
    const char* text;
    const char* line;
  } reports[] = {
      {50, 0, 150, "写", "已写入 50 字节 / 100 字节"},
      {100, 0, 300, "写", "已写入 100 字节 / 100 字节"},
      {50, 1, 650, "读", "已校验 50 字节 / 100 字节"},
      {70, 2, 650, "等", ""},
      {100, 1, 1000, "读", "已校验 100 字节 / 100 字节"},
      // Beyond the stages given: the last one's text.
      {10, 7, 1000, "等", ""},
  };
  for (const auto& r : reports) {
    EXPECT_TRUE(job.Report(r.done, 100, r.stage));
    const ProgressView view = job.View();
    EXPECT_EQ(view.position, r.position) << r.line;
    EXPECT_EQ(view.text, r.text);
    EXPECT_EQ(view.line, r.line);
    EXPECT_FALSE(view.cancelling);
    EXPECT_TRUE(view.canCancel);
  }
}

TEST(ProgressJob, NoStagesShowNoText) {
  ProgressJob job({});
  EXPECT_TRUE(job.Report(5, 10, 0));
  EXPECT_EQ(job.View().text, "");
  EXPECT_EQ(job.FirstText(), "");
}

// After a cancel every report answers false, and the dialog says it is
// stopping, whatever stage the job reports meanwhile; the bar still follows.
TEST(ProgressJob, ACancelStopsTheJobAndTheViewSaysSo) {
  ProgressJob job(kStages);
  std::atomic<bool> go{false};
  std::vector<bool> answers;
  std::atomic<bool> ended{false}, answered{false};
  {
    const vcl::JobThread worker(
        job,
        [&](const ProgressReport& report) {
          answers.push_back(report(10, 100, 0));
          answered = true;
          while (!go) std::this_thread::yield();
          for (int stage = 0; stage < 3; ++stage) {
            if (!report(50, 100, stage)) answers.push_back(false);
          }
        },
        [&] { ended = job.Finished(); });
    // The cancel after the first report has been answered, not while it is
    // being made.
    while (!answered) std::this_thread::yield();
    EXPECT_FALSE(job.View().line.empty());
    EXPECT_FALSE(job.Finished());
    job.Cancel();
    const ProgressView cancelled = job.View();
    EXPECT_TRUE(cancelled.cancelling);
    EXPECT_FALSE(cancelled.canCancel);
    EXPECT_EQ(cancelled.text, vcl::kCancellingText);
    EXPECT_EQ(cancelled.text, "正在取消……");
    EXPECT_EQ(cancelled.position, 30);
    EXPECT_EQ(cancelled.line, "") << "no amount, no time while cancelling";
    go = true;
  }
  EXPECT_TRUE(job.Finished());
  EXPECT_TRUE(ended) << "told only once the job has finished";
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(job.View().text, "正在取消……");
  EXPECT_EQ(job.View().position, 650) << "the last report's";
  EXPECT_NO_THROW(job.RethrowError());
}

// From the report of a final stage (the copy's new file in place) 取消 can
// no longer act: it is refused, the view offers none and shows the stage
// with its amount; a cancel asked just before it, which came too late to
// act, is not shown as a stop that will not come.
TEST(ProgressJob, NoCancelOnceAFinalStageIsReported) {
  const std::vector<ProgressStage> stages{{"写", 50, "已写入"}, {"读", 50, "已校验"}, {"完", 0, "已校验", true}};
  for (const bool cancelledBefore : {false, true}) {
    SCOPED_TRACE(cancelledBefore);
    ProgressJob job(stages);
    EXPECT_TRUE(job.Report(100, 100, 1));
    EXPECT_TRUE(job.View().canCancel);
    if (cancelledBefore) {
      EXPECT_TRUE(job.CancelByUser());
      const ProgressView cancelling = job.View();
      EXPECT_TRUE(cancelling.cancelling);
      EXPECT_FALSE(cancelling.canCancel);
      EXPECT_EQ(cancelling.text, "正在取消……");
      EXPECT_EQ(cancelling.line, "");
    }
    job.Report(100, 100, 2);
    EXPECT_FALSE(job.CancelByUser()) << "taken after the final stage";
    const ProgressView view = job.View();
    EXPECT_FALSE(view.canCancel);
    EXPECT_FALSE(view.cancelling);
    EXPECT_EQ(view.text, "完");
    EXPECT_EQ(view.line, "已校验 100 字节 / 100 字节");
    EXPECT_EQ(view.position, 1000);
    EXPECT_EQ(job.Cancelled(), cancelledBefore);
  }
}

// What escapes the job comes out once it has ended; a job that ended well
// leaves nothing to throw.
TEST(ProgressJob, AnErrorFromTheJobComesOut) {
  ProgressJob failed(kStages);
  { const vcl::JobThread worker(failed, [](const ProgressReport&) { throw std::runtime_error("磁盘已满"); }); }
  EXPECT_TRUE(failed.Finished());
  try {
    failed.RethrowError();
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "磁盘已满");
  }

  ProgressJob done(kStages);
  { const vcl::JobThread worker(done, [](const ProgressReport& report) { report(1, 1, 0); }); }
  EXPECT_TRUE(done.Finished());
  EXPECT_NO_THROW(done.RethrowError());
}

// Left while the job still runs (the interface failed): the job is
// cancelled and waited for, not left running on state that goes.
TEST(ProgressJob, TheThreadLeftEarlyCancelsTheJobAndWaits) {
  ProgressJob job(kStages);
  std::atomic<int> reports{0};
  {
    const vcl::JobThread worker(job, [&](const ProgressReport& report) {
      while (report(0, 1, 0)) {
        ++reports;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    while (reports < 3) std::this_thread::yield();
  }
  EXPECT_TRUE(job.Cancelled());
  EXPECT_TRUE(job.Finished());
}

}  // namespace
