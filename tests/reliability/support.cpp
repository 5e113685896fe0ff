/*
 * Shared helpers for the reliability tests: a tab-separated results file, a user interface that
 * records every box instead of showing it, and classifiers that turn the recorded boxes into one
 * Seen outcome. File helpers snapshot folder trees as fingerprints, make repeatable content, list
 * leftover temporaries and run work under a time limit. Child starts a helper process whose output
 * a reader thread splits into lines for NextLine. ProgramFolders joins these: it runs the backup
 * engine over its folders and classifies what the interface recorded. OpenResults must come before
 * Record, which writes nothing while the file is closed.
 */
#include "support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "backup/failure_reason.h"
#include "backup/operations.h"
#include "os/os.h"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn below passes this environment on, so children see the test's variables.
extern char** environ;
#endif

namespace rel {

// ---- Platform ----------------------------------------------------------------

std::string Platform() {
#ifdef _WIN32
  // The two builds' results stay apart in the report.
  return sizeof(void*) == 8 ? "windows" : "windows-32";
#else
  return "linux";
#endif
}

#ifdef _WIN32
namespace {
// Only Wine's ntdll exports wine_get_version, so on Windows itself this returns null.
const char* WineVersion() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return nullptr;
  using Version = const char*(__cdecl*)();
  const auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return version ? version() : nullptr;
}
}  // namespace
#endif

bool UnderWine() {
#ifdef _WIN32
  return WineVersion() != nullptr;
#else
  return false;
#endif
}

// Goes into the results file's "#run" header, next to Platform().
std::string PlatformDetail() {
#ifdef _WIN32
  std::string detail = sizeof(void*) == 8 ? "64-bit Windows build" : "32-bit Windows build";
  if (const char* v = WineVersion()) detail += std::string(" under Wine ") + v;
  return detail;
#else
  return "native Linux build";
#endif
}

// The hook holds the shared state, so every copy of it, on any thread, appends to the same list;
// returning 0 lets each step go on without an injected error.
os::FaultHook CallLog::Hook() const {
  return [state = state_](os::CopyStep s) {
    std::lock_guard lock(state->mutex);
    state->steps.push_back(s);
    return 0;
  };
}

// Runs of one step are folded: Read, Read, Read, Write gives "engine calls: Read x3, Write".
std::string CallLog::Summary() const {
  std::lock_guard lock(state_->mutex);
  if (state_->steps.empty()) return "no engine call";
  std::string out = "engine calls: ";
  // The loop advances by the length of each run, not by one.
  for (std::size_t i = 0; i < state_->steps.size();) {
    std::size_t n = 1;
    while (i + n < state_->steps.size() && state_->steps[i + n] == state_->steps[i]) ++n;
    out += (i ? ", " : "") + StepName(state_->steps[i]) + (n > 1 ? " x" + std::to_string(n) : "");
    i += n;
  }
  return out;
}

// ---- Results -----------------------------------------------------------------

namespace {

// Guards the stream: rows come from test threads, case watchdog workers and FinishesWithin
// threads.
std::mutex resultsMutex;
std::ofstream results;

// Tabs and line breaks become spaces so each result stays one row with the header's columns:
// "a\tb\nc" becomes "a b c".
std::string Field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

// Truncates any earlier results, then writes the "#run" and "#columns" header lines.
void OpenResults(const std::string& path) {
  fs::path file = FromUtf8(path);
#ifdef _WIN32
  // CTest names the file as the Unix side sees it; Wine maps / to Z:.
  if (!path.empty() && path[0] == '/' && UnderWine()) file = FromUtf8("Z:" + path);
#endif
  // Error-code forms: a folder that cannot be made does not throw; the failed open below reports
  // it on stderr.
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::lock_guard lock(resultsMutex);
  results.open(file, std::ios::binary | std::ios::trunc);
  if (!results) {
    std::fprintf(stderr, "cannot write the results file %s\n", path.c_str());
    return;
  }
  results << "#run\t" << Platform() << '\t' << Field(PlatformDetail()) << '\n';
  results << "#columns\tsuite\tcase\tplatform\toutcome\tlost\tstray\tok\tproblems\tnote\n";
  results.flush();
}

// Does nothing when OpenResults never opened the file.
void CloseResults(int tests, int failedTests, int skippedTests) {
  std::lock_guard lock(resultsMutex);
  if (!results.is_open()) return;
  // Without this line the run ended early: crashed, hung or was killed.
  results << "#end\ttests=" << tests << "\tfailed=" << failedTests << "\tskipped=" << skippedTests << '\n';
  results.close();
}

// Column order must match the "#columns" line; lost, stray and ok are written as 1 or 0, ok being
// 1 only when no problem was noted.
void Record(const Result& r) {
  std::lock_guard lock(resultsMutex);
  if (!results.is_open()) return;
  results << Field(r.suite) << '\t' << Field(r.name) << '\t' << Platform() << '\t' << Field(r.outcome) << '\t'
          << (r.lost ? 1 : 0) << '\t' << (r.stray ? 1 : 0) << '\t' << (r.problems.empty() ? 1 : 0) << '\t'
          << Field(Joined(r.problems)) << '\t' << Field(r.note) << '\n';
  // Flushed per row so rows written before a crash or kill stay in the file.
  results.flush();
}

// The row is written first, so it is kept even when the expectation below fails the test.
void Check(const Result& r) {
  Record(r);
  EXPECT_TRUE(r.problems.empty()) << r.suite << " / " << r.name << ": " << r.outcome << "\n  "
                                  << Joined(r.problems) << (r.note.empty() ? "" : "\n  note: " + r.note);
}

// ---- What the user sees --------------------------------------------------------

bool RecordingUi::SelectDirectory(const std::string& title, std::string&) {
  // Returns false without filling the path, so the engine sees no folder chosen.
  shown.push_back({"chooser", title, "", 0});
  return false;
}
bool RecordingUi::OpenFile(std::string&) {
  shown.push_back({"file dialog", "", "", 0});
  return false;
}
void RecordingUi::ShowMessage(const std::string& text) { shown.push_back({"plain", "", text, 0}); }
// Gives back the answer the test set beforehand, as if the user had pressed it.
int RecordingUi::ApplicationMessageBox(const std::string& text, const std::string& caption, int style) {
  shown.push_back({"app", caption, text, style});
  return answer;
}
void RecordingUi::MainWindowMessageBox(const std::string& text, const std::string& caption, int style) {
  shown.push_back({"main", caption, text, style});
}

const char* Describe(Seen seen) {
  switch (seen) {
    case Seen::Success: return "success box";
    case Seen::Failure: return "failure box";
    case Seen::Cancelled: return "cancel box";
    case Seen::AskFolder: return "asks for a folder";
    case Seen::AskFile: return "asks for a file";
    case Seen::InPlace: return "success box with a caution";
    case Seen::Other: break;
  }
  return "something else";
}

namespace {
// Exact match on all four fields; a box with any extra text is not this box.
bool Is(const Shown& s, const char* kind, const char* caption, const char* text, int style) {
  return s.kind == kind && s.caption == caption && s.text == text && s.style == style;
}
// A failure box: its first line, then after an empty line the reason.
bool IsFailure(const Shown& s, const char* caption, const std::string& firstLine) {
  const std::string head = firstLine + "\n\n";
  return s.kind == "main" && s.caption == caption && s.style == (backup::kOk | backup::kIconInformation) &&
         (s.text == firstLine || (s.text.rfind(head, 0) == 0 && s.text.size() > head.size()));
}
constexpr int kInfoBox = backup::kOk | backup::kIconInformation;  // 0x40
// The restore's success box; into a folder that had no database it says
// so below the line, and is still that box.
// Over a database it says below the line where the old one is kept.
bool IsRestoreSuccess(const Shown& s) {
  // Three forms count: the bare line; the line, one blank line and the kept-database note; or the
  // line, one blank line and a note that starts with `made` and ends with `end` with text between.
  // The search for "\n\n" past the first break refuses any box with a second paragraph.
  const std::string line = "数据库还原成功！", made = line + "\n\n程序所在的文件夹（", end = "放在这个文件夹中。";
  const std::string kept = line + "\n\n原来的数据库";
  if (Is(s, "main", "还原数据", line.c_str(), kInfoBox)) return true;
  if (s.kind == "main" && s.caption == "还原数据" && s.style == kInfoBox && s.text.rfind(kept, 0) == 0 &&
      s.text.find("\n\n", line.size() + 2) == std::string::npos) {
    return true;
  }
  return s.kind == "main" && s.caption == "还原数据" && s.style == kInfoBox && s.text.rfind(made, 0) == 0 &&
         s.text.find("\n\n", line.size() + 2) == std::string::npos && s.text.size() > made.size() + end.size() &&
         s.text.compare(s.text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

// Runs the job at once on the calling thread; the progress callback always returns true, so
// nothing is cancelled.
void RecordingUi::RunWithProgress(const std::string&, const std::string&,
                                  const std::function<void(const os::Progress&)>& job) {
  job([](std::uint64_t, std::uint64_t, os::CopyPhase) { return true; });
}

// Exactly one box is expected; two boxes of any kind give Other.
Seen SeenAfterBackUp(const RecordingUi& ui) {
  if (ui.shown.size() != 1) return Seen::Other;
  const Shown& s = ui.shown[0];
  if (Is(s, "main", "备份数据", "数据库备份成功！", kInfoBox)) return Seen::Success;
  if (IsFailure(s, "备份数据", "数据库备份失败！")) return Seen::Failure;
  if (Is(s, "main", "备份数据", backup::CancelledText(backup::Job::Backup).c_str(), kInfoBox)) return Seen::Cancelled;
  // The bare success line already matched above, so only the success line followed by a reason
  // lands here.
  if (IsFailure(s, "备份数据", "数据库备份成功！")) return Seen::InPlace;
  if (Is(s, "plain", "", "请选择数据库文件存放路径！", 0)) return Seen::AskFolder;
  return Seen::Other;
}

// Accepted sequences: one plain ask-for-file; one failure box; or the yes/no question followed by
// exactly one outcome box.
Seen SeenAfterRestore(const RecordingUi& ui) {
  if (ui.shown.size() == 1 && Is(ui.shown[0], "plain", "", "请选择档案文件！", 0)) return Seen::AskFile;
  // A source that cannot be restored from is refused before the question.
  if (ui.shown.size() == 1 && IsFailure(ui.shown[0], "还原数据", "数据库还原失败！")) return Seen::Failure;
  const Shown& question = ui.shown.empty() ? Shown{} : ui.shown[0];
  if (ui.shown.size() != 2 || question.kind != "app" || question.caption != "提示框" ||
      question.style != (backup::kYesNo | backup::kIconQuestion) || question.text.rfind("是否还原档案，", 0) != 0) {
    return Seen::Other;
  }
  if (IsRestoreSuccess(ui.shown[1])) return Seen::Success;
  if (IsFailure(ui.shown[1], "还原数据", "数据库还原失败！")) return Seen::Failure;
  if (Is(ui.shown[1], "main", "还原数据", backup::CancelledText(backup::Job::Restore).c_str(), kInfoBox)) {
    return Seen::Cancelled;
  }
  // As for the backup, the plain success forms were taken by IsRestoreSuccess first, so this is
  // the success line with a reason.
  if (IsFailure(ui.shown[1], "还原数据", "数据库还原成功！")) return Seen::InPlace;
  return Seen::Other;
}

// One bracketed kind|caption|text|style group per box, in the order shown.
std::string Dump(const RecordingUi& ui) {
  std::ostringstream out;
  for (const Shown& s : ui.shown) out << "[" << s.kind << "|" << s.caption << "|" << s.text << "|" << s.style << "]";
  return ui.shown.empty() ? "nothing shown" : out.str();
}

// ---- Files -------------------------------------------------------------------------

std::string Fingerprint(const std::string& content) {
  // FNV-1a 64-bit; prefixing the size makes equal fingerprints need equal length as well as equal
  // hash.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : content) h = (h ^ c) * 1099511628211ull;
  char text[64];
  std::snprintf(text, sizeof text, "%zu bytes %016llx", content.size(), static_cast<unsigned long long>(h));
  return text;
}

#ifdef _WIN32
namespace {
// The C runtime under std::filesystem stops at 260 characters; the wide calls
// with the \\?\ prefix do not, and a walk that silently stopped early would
// hide stray files.
std::string ReadWhole(const std::wstring& path) {
  // Shares read, write and delete so the walk can read files other processes still hold open.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  // An unreadable file gets an error text instead of a fingerprint, so Differences shows it as
  // changed.
  if (h == INVALID_HANDLE_VALUE) return "unreadable, error " + std::to_string(GetLastError());
  std::string content;
  char buffer[1 << 16];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(h);
  return Fingerprint(content);
}

// Recurses into folders, keying each entry by its path below the root with backslashes.
void Walk(const std::wstring& folder, const std::wstring& rel, Snapshot& snap) {
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder that cannot be listed becomes an "error" entry rather than silently having no
    // contents.
    snap[os::Narrow(rel) + " (cannot list, error " + std::to_string(GetLastError()) + ")"] = "error";
    return;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name, relName = rel.empty() ? name : rel + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      snap[os::Narrow(relName)] = "dir";
      Walk(path, relName, snap);
    } else {
      snap[os::Narrow(relName)] = ReadWhole(path);
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
}

// Trailing backslashes are removed so appending "\\*" or "\\name" never doubles the separator.
std::wstring LongForm(const fs::path& root) {
  std::wstring full = fs::absolute(root).make_preferred().wstring();
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  return L"\\\\?\\" + full;
}

// Attributes are reset first because DeleteFileW refuses read-only files; failures are ignored and
// the folder removal is attempted last.
void RemoveLong(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveLong(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(folder.c_str());
}
}  // namespace

Snapshot Take(const fs::path& root) {
  Snapshot snap;
  Walk(LongForm(root), L"", snap);
  return snap;
}

void RemoveTree(const fs::path& root) { RemoveLong(LongForm(root)); }
#else
// Error-code overloads: an entry that vanishes mid-walk stops it with a marker entry instead of
// throwing.
Snapshot Take(const fs::path& root) {
  Snapshot snap;
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = Utf8(it->path().lexically_relative(root));
    if (it->is_directory(ec)) {
      snap[rel] = "dir";
    } else if (it->is_regular_file(ec)) {
      snap[rel] = Fingerprint(ReadFile(it->path()));
    } else {
      snap[rel] = "special";  // never opened: a pipe would block the reader
    }
  }
  if (ec) snap["(walk stopped: " + ec.message() + ")"] = "error";
  return snap;
}

void RemoveTree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
}
#endif

// Lists changed and new names in the after snapshot's order, then gone ones: before {a:x, b:y},
// after {a:z, c:w} gives "changed a", "new c", "gone b".
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> out;
  for (const auto& [name, what] : after) {
    const auto old = before.find(name);
    if (old == before.end()) {
      out.push_back("new " + name);
    } else if (old->second != what) {
      out.push_back("changed " + name);
    }
  }
  for (const auto& [name, what] : before) {
    if (!after.count(name)) out.push_back("gone " + name);
  }
  return out;
}

// Opened at the end to learn the size in one step; a file that cannot be opened reads as "", just
// like an empty one.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string content(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

// The same n and seed always give the same bytes; for n = 6, one draw fills bytes 0 to 3 and two
// more draws give bytes 4 and 5.
std::string Bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const std::uint32_t word = gen();
    std::memcpy(&s[i], &word, 4);
  }
  for (; i < n; ++i) s[i] = static_cast<char>(gen());
  return s;
}

// Matches "base.<something>.tmp" with at least one character between: for base "X", "X.1.tmp"
// matches but "X.tmp" (length 5, not over 5) does not.
std::vector<std::string> Temporaries(const fs::path& folder, const std::string& base) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be listed sets ec and yields an empty list.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = Utf8(e.path().filename());
    if (name.size() > base.size() + 4 && name.compare(0, base.size() + 1, base + ".") == 0 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      names.push_back(name);
    }
  }
  // Sorted so the same set of names always compares equal.
  std::sort(names.begin(), names.end());
  return names;
}

bool FinishesWithin(std::chrono::milliseconds limit, std::function<void()> work) {
  // The promise is shared so a detached worker can still set it after this function returns.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread worker([work = std::move(work), done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    // The worker keeps running after a timeout, so work must own what it touches, as the
    // stalled-mount test does by copying its paths and sharing its interface.
    worker.detach();
    return false;
  }
  worker.join();
  finished.get();  // an exception from the work goes to the test
  return true;
}

// ---- Child processes ---------------------------------------------------------------

std::string HelperPath() {
  // The helper must sit in the same folder as the running test executable.
  const std::string self = os::ModulePath();
#ifdef _WIN32
  return self.substr(0, self.find_last_of("\\/") + 1) + "reliability_helper.exe";
#else
  return self.substr(0, self.rfind('/') + 1) + "reliability_helper";
#endif
}

// Whole lines go to the waiting test as they come; the rest waits for more.
void Child::TakeOutput(std::string& pending, const char* data, std::size_t size) {
  pending.append(data, size);
  for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
    std::lock_guard lock(mutex_);
    lines_.push_back(pending.substr(0, nl));
    cv_.notify_all();
  }
}

// A last piece with no newline still becomes a line; ended_ wakes NextLine so waiters return at
// once instead of running out their timeout.
void Child::EndOutput(const std::string& pending) {
  std::lock_guard lock(mutex_);
  if (!pending.empty()) lines_.push_back(pending);
  ended_ = true;
  cv_.notify_all();
}

#ifdef _WIN32

struct Child::Native {
  PROCESS_INFORMATION info{};
  HANDLE out = nullptr;
};

namespace {
// The quoting rules the C runtime's argument parser undoes.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') q.append(backslashes * 2 + 1, L'\\');
    else q.append(backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}
}  // namespace

Child::Child(const std::vector<std::string>& args) : native_(std::make_unique<Native>()) {
  std::wstring commandLine;
  for (const auto& a : args) commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(os::Widen(a));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
  // Only the child inherits the write end; the read end stays with the test alone.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                           nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &si, &native_->info);
  // Our copy of the write end must go, or ReadFile would never see the pipe end after the child
  // exits.
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  native_->out = readEnd;
  if (!started_) {
    CloseHandle(readEnd);
    native_->out = nullptr;
    return;
  }
  // The reader starts only for a started child; the destructor joins it.
  reader_ = std::thread([this] { ReadOutput(); });
}

void Child::ReadOutput() {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  // ReadFile fails once every writer has closed, which ends the loop and marks the output ended.
  while (::ReadFile(native_->out, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    TakeOutput(pending, buffer, got);
  }
  EndOutput(pending);
}

void Child::Kill() {
  // Exits with kKilled, the same code Wait reports on Linux for SIGKILL.
  if (started_) TerminateProcess(native_->info.hProcess, kKilled);
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (!started_) return std::nullopt;
  if (WaitForSingleObject(native_->info.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(native_->info.hProcess, &code);
  return static_cast<int>(code);
}

// A child still running is killed and given up to 10 s before the reader is joined and the handles
// closed.
Child::~Child() {
  if (started_) {
    if (!Wait(0ms)) {
      Kill();
      Wait(10s);
    }
    if (reader_.joinable()) reader_.join();
    CloseHandle(native_->out);
    CloseHandle(native_->info.hThread);
    CloseHandle(native_->info.hProcess);
  }
}

#else

struct Child::Native {
  pid_t pid = -1;
  int out = -1;
  // Set once reaped: waitpid can reap a process only once, so later Waits read this.
  std::optional<int> status;
};

Child::Child(const std::vector<std::string>& args) : native_(std::make_unique<Native>()) {
  int fds[2];
  // Close-on-exec keeps both ends out of other children; the dup2 actions give this child plain
  // descriptors 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn does no PATH search, so argv[0] must be a path, as HelperPath and
  // "/usr/bin/python3" are.
  started_ = posix_spawn(&native_->pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  native_->out = fds[0];
  if (!started_) {
    ::close(fds[0]);
    native_->out = -1;
    return;
  }
  reader_ = std::thread([this] { ReadOutput(); });
}

void Child::ReadOutput() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(native_->out, buffer, sizeof buffer);
    // Interrupted reads retry; end of file or another error ends the output.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    TakeOutput(pending, buffer, static_cast<std::size_t>(got));
  }
  EndOutput(pending);
}

void Child::Kill() {
  // No signal once reaped, since the pid may belong to another process by then.
  if (started_ && !native_->status) ::kill(native_->pid, SIGKILL);
}

// Polls every millisecond until the limit; Wait(0ms) checks once. SIGKILL maps to kKilled, an exit
// to its code, another signal to 128 plus its number, so SIGTERM gives 143.
std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (!started_) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!native_->status) {
    int status = 0;
    const pid_t r = ::waitpid(native_->pid, &status, WNOHANG);
    if (r == native_->pid) {
      native_->status = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? kKilled
                        : WIFEXITED(status)                                ? WEXITSTATUS(status)
                                                                           : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
  return native_->status;
}

Child::~Child() {
  if (started_) {
    if (!Wait(0ms)) {
      Kill();
      Wait(10s);
    }
    if (reader_.joinable()) reader_.join();
    ::close(native_->out);
  }
}

#endif

// Lines come in order; after the output ends, lines still queued are returned before nullopt.
std::optional<std::string> Child::NextLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty() || ended_; })) return std::nullopt;
  if (lines_.empty()) return std::nullopt;
  std::string line = lines_.front();
  lines_.pop_front();
  return line;
}

// ---- The program and its backups ----------------------------------------------

Seen ProgramFolders::BackUp(RecordingUi& ui, const os::FaultHook& hook) const {
  // The backups folder is passed with a trailing separator appended.
  backup::BackUp(ui, AppPath(), Utf8(backups) + app::Separator(), hook);
  return SeenAfterBackUp(ui);
}

Seen ProgramFolders::Restore(RecordingUi& ui, const os::FaultHook& hook) const {
  backup::Restore(ui, AppPath(), Utf8(backupFile), hook);
  return SeenAfterRestore(ui);
}

// The helper's first line must equal `ready` within 60 s; on a mismatch the test is marked failed
// but the child is still returned, for the caller to kill and wait.
std::unique_ptr<Child> ProgramFolders::StartHelper(const char* mode, const fs::path& file, const char* ready) {
  auto c = std::make_unique<Child>(std::vector<std::string>{HelperPath(), mode, Utf8(file)});
  const auto line = c->NextLine(60s);
  EXPECT_TRUE(line && *line == ready) << (line ? *line : "no answer from the helper");
  return c;
}

void CancellingUi::RunWithProgress(const std::string&, const std::string&,
                                   const std::function<void(const os::Progress&)>& job) {
  // Each progress call answers !cancel, so setting cancel makes every later call return false.
  job([this](std::uint64_t, std::uint64_t, os::CopyPhase) { return !cancel; });
}

}  // namespace rel
