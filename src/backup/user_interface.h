#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/progress_stage.h"

// What the backup and the restore need from the window: the two choosers and
// the three kinds of message. The main window forwards these to the
// toolkit; tests answer them with fakes.
namespace backup {

// Results and styles as the message box of the system takes them.
inline constexpr int kOk = 0x00;
inline constexpr int kYesNo = 0x04;
inline constexpr int kIconQuestion = 0x20;
inline constexpr int kIconInformation = 0x40;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The progress dialog's line while the new file is read back and compared.
inline constexpr const char* kVerifyingText = "正在校验……";
// While another program holds the live database and the copy waits for it.
inline constexpr const char* kWaitingText = "正在等待其他程序关闭数据库……";

// A copy's stages, in the order of os::CopyPhase: writing the new file
// (under text) takes most of the bar, reading it back from the disk the
// rest; the wait for another program counts nothing; once the new file is
// in place the read-back's amount stays, with no time left and no 取消.
inline std::vector<os::ProgressStage> CopyStages(const std::string& text) {
  return {{text, 80, "已写入"}, {kVerifyingText, 20, "已校验"}, {kWaitingText, 0, ""}, {kVerifyingText, 0, "已校验", true}};
}

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Folder chooser: false when cancelled, else the folder's full path.
  virtual bool SelectDirectory(const std::string& title, std::string& folder) = 0;
  // File-open dialog, opened on fileName: false when cancelled; on OK
  // fileName is the chosen path.
  virtual bool OpenFile(std::string& fileName) = 0;
  // The plain message dialog: the application title, no icon, one OK.
  virtual void ShowMessage(const std::string& text) = 0;
  // The application-level box; returns the button pressed, 0 when the box
  // could not be shown.
  virtual int ApplicationMessageBox(const std::string& text, const std::string& caption, int style) = 0;
  // A box owned by the main window; its result is not used. A text with an
  // empty line in it: the first part is the message, the rest its details.
  virtual void MainWindowMessageBox(const std::string& text, const std::string& caption, int style) = 0;
  // Runs job to its end off the interface thread while the window keeps
  // answering; a long one shows a progress dialog with caption, text and a
  // Cancel. The job reports through the callback it is given, which returns
  // false once the user has cancelled. Throws std::system_error, with the
  // system's code, when the job or its dialog could not be made; the job
  // then never ran, or was cancelled and has ended.
  virtual void RunWithProgress(const std::string& caption, const std::string& text,
                               const std::function<void(const os::Progress&)>& job) = 0;
};

}  // namespace backup
