#pragma once

// What the reliability tests share: the results file, a user interface that
// writes down what the user would see, snapshots of folders, and child
// processes that can be killed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/user_interface.h"
#include "os/os.h"
#include "step_name.h"
#include "program_folders.h"

namespace rel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FromUtf8;
using testing_support::Utf8;
using testing_support::WriteFile;

// "linux" or "windows"; with what exactly it is ("Wine 8.0").
std::string Platform();
std::string PlatformDetail();
bool UnderWine();


// Watches the engine's calls without changing them, to tell where a copy
// stopped: "OpenSource, CreateTemp, Read x3, ...". Safe to keep using from a
// thread that hung.
class CallLog {
 public:
  os::FaultHook Hook() const;
  std::string Summary() const;

 private:
  struct State {
    std::mutex mutex;
    std::vector<os::CopyStep> steps;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// ---- Results ---------------------------------------------------------------

// One line of the results file. `problems` are the checks that failed; the
// caller also reports them to GoogleTest through Check().
struct Result {
  Result() = default;
  Result(std::string s, std::string n, std::string o)
      : suite(std::move(s)), name(std::move(n)), outcome(std::move(o)) {}
  std::string suite;    // fault, disk-full, kill, bad-input
  std::string name;     // the case, the same text on every platform
  std::string outcome;  // what the user saw, or what the kill left
  bool lost = false;    // data lost or a success reported for a copy not made
  bool stray = false;   // a file left behind that was not there before
  std::vector<std::string> problems;
  std::string note;
};

// Opens (and empties) the results file; without one, results only go to the
// test output.
void OpenResults(const std::string& path);
void CloseResults(int tests, int failedTests, int skippedTests);
void Record(const Result& r);
// Records the result and fails the current test with its problems.
void Check(const Result& r);

// ---- What the user sees ----------------------------------------------------

struct Shown {
  std::string kind;  // plain, app, main
  std::string caption, text;
  int style = 0;
};

// Answers the restore question with `answer` and writes down every message.
// The choosers are not used by these tests and count as unexpected.
class RecordingUi : public backup::UserInterface {
 public:
  int answer = backup::kIdYes;
  std::vector<Shown> shown;

  bool SelectDirectory(const std::string& title, std::string& folder) override;
  bool OpenFile(std::string& fileName) override;
  void ShowMessage(const std::string& text) override;
  int ApplicationMessageBox(const std::string& text, const std::string& caption, int style) override;
  void MainWindowMessageBox(const std::string& text, const std::string& caption, int style) override;
  // Runs the job at once; its progress goes nowhere.
  void RunWithProgress(const std::string& caption, const std::string& text,
                       const std::function<void(const os::Progress&)>& job) override;
};

// InPlace: the success line with a caution below it (the new file is in
// place, its durability unconfirmed).
enum class Seen { Success, Failure, Cancelled, AskFolder, AskFile, InPlace, Other };
const char* Describe(Seen seen);
// What a backup, or a restore answered with Yes, showed; anything but the
// exact boxes (text, caption, style, order) is Other.
Seen SeenAfterBackUp(const RecordingUi& ui);
Seen SeenAfterRestore(const RecordingUi& ui);
std::string Dump(const RecordingUi& ui);

// ---- Files -----------------------------------------------------------------

// Every entry under a folder: relative path -> size and content hash, or
// "dir" for folders.
using Snapshot = std::map<std::string, std::string>;
Snapshot Take(const fs::path& root);
// Removes a folder with everything in it, paths beyond 260 characters too.
void RemoveTree(const fs::path& root);
// What changed between two snapshots, one line per entry.
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after);
std::string Fingerprint(const std::string& content);

// The whole file at once (the tests read files of 64 MiB many times); empty
// when missing.
std::string ReadFile(const fs::path& p);

// Fast deterministic content of any size.
std::string Bytes(std::size_t n, std::uint32_t seed);

// The folder names of a folder's files that look like our temporaries.
std::vector<std::string> Temporaries(const fs::path& folder, const std::string& base = "Table1.mdb");

// ---- Child processes -------------------------------------------------------

// The helper program that lies beside the test program.
std::string HelperPath();

// A program started with its output on a pipe, read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return started_; }
  // The next line of output, waiting at most `timeout`; nothing at the end of
  // the output or when the time is up.
  std::optional<std::string> NextLine(std::chrono::milliseconds timeout);
  // SIGKILL, or TerminateProcess: the program gets no chance to clean up.
  void Kill();
  // The exit code once ended (a killed program: kKilled).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  static constexpr int kKilled = 1000;

 private:
  void ReadOutput();
  void TakeOutput(std::string& pending, const char* data, std::size_t size);
  void EndOutput(const std::string& pending);
  struct Native;
  std::unique_ptr<Native> native_;
  bool started_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

// ---- The program and its backups ----------------------------------------------

// A program folder for the live database and a folder of backups, their
// names with a space and Chinese characters; the backup and the restore run
// as the window runs them, and the helper program plays another program.
class ProgramFolders : public ::testing::Test, public testing_support::ProgramFolders {
 public:
  Seen BackUp(RecordingUi& ui, const os::FaultHook& hook = {}) const;
  Seen Restore(RecordingUi& ui, const os::FaultHook& hook = {}) const;
  // The helper started as `mode` on `file`, once it has said `ready`.
  static std::unique_ptr<Child> StartHelper(const char* mode, const fs::path& file, const char* ready);
};

// Answers like RecordingUi, and presses 取消 once `cancel` is set.
class CancellingUi : public RecordingUi {
 public:
  bool cancel = false;
  void RunWithProgress(const std::string& caption, const std::string& text,
                       const std::function<void(const os::Progress&)>& job) override;
};

// Runs `work` on a thread of its own and waits at most `limit` for it: a hung
// call is told apart from a slow one instead of hanging the test. A hung
// thread is left behind (it holds its own copies of what it uses).
bool FinishesWithin(std::chrono::milliseconds limit, std::function<void()> work);

}  // namespace rel
