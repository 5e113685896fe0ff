// The reliability tests take --results=FILE: the machine-readable lines that
// tools/reliability-report turns into docs/reliability.md.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support.h"

namespace {

// Closes the results file with the totals once every test has run; a file
// without that line tells the report that the run did not get to its end.
class ResultsCloser : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    rel::CloseResults(unit.test_to_run_count(), unit.failed_test_count(), unit.skipped_test_count());
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--results=", 10) == 0) rel::OpenResults(argv[i] + 10);
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResultsCloser);
  return RUN_ALL_TESTS();
}
