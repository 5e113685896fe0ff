#pragma once

// The fixture of the driver tests: a copy of the program in a folder whose
// name has a space and Chinese characters, a database of known bytes beside
// it, the program started with its current folder elsewhere, its main window
// found. After a test that went well the program must close with exit code 0;
// after one that failed it is killed.

#include <gtest/gtest.h>

#include <memory>

#include "driver/win.h"

namespace drv {

// Controls with a window of their own: 100 + their index in the form's table.
inline constexpr int kEdit1 = 104, kButton1 = 105, kButton2 = 106, kEdit2 = 107;

// Places as designed at 96 dpi, in client coordinates.
struct Place {
  int left, top, width, height;
};
inline constexpr Place kSpeedButton1{272, 24, 23, 22};
inline constexpr Place kSpeedButton2{272, 80, 23, 22};

// The height of "0" in the form's font ("MS Sans Serif", -13 at 96 dpi) here.
int TextHeight();
// A designed coordinate as the program must place it: positions follow the
// height of "0" when it is not the designed 16.
int Scaled(int designed);
POINT CentreOf(const Place& place);

std::string Utf8(const std::wstring& text);  // for messages

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program under test and the name its copy gets.
  virtual fs::path ProgramFile() const;
  virtual std::wstring CopyName() const { return L"dbbackup.exe"; }
  virtual std::wstring MainCaption() const { return L"Form1"; }

  HWND Item(int id) const { return GetDlgItem(main_, id); }
  // The next dialog of the program (class #32770, visible, not the main window).
  Box WaitForBox(std::chrono::milliseconds timeout = kPatience);
  // Clicks the button of the box with that id and waits for the box to go.
  bool Press(const Box& box, int id);
  // Posts a click at the centre of a speed button.
  void ClickAt(const Place& place) { PostClick(main_, CentreOf(place)); }
  // The focus of the program's main thread, once it is the expected window.
  HWND FocusBecomes(HWND expected, std::chrono::milliseconds timeout = kPatience);
  // A box owned by the main window: caption, text, the icon it shows and the
  // ids of its buttons, in any order.
  void ExpectBox(const Box& box, const char* caption, const char* text, StandardIcon icon,
                 std::vector<int> buttonIds);
  // The plain message dialog: the application title, no icon, one "OK",
  // centred on the screen.
  void ExpectPlainMessage(const Box& box, const char* text, const char* title = "dbbackup");
  // Asks the program to close and checks that it ends with exit code 0.
  void ExpectCleanExit(UINT message = WM_CLOSE, WPARAM wp = 0);
  // The user's Recycle Bin as Wine's shell keeps it: the XDG Trash of this
  // test's own XDG_DATA_HOME, seen through drive Z: (empty without one); the
  // names of the files in it.
  static fs::path Trash();
  static std::vector<std::wstring> Trashed();
  // The success box of a restore over the database, which names where the
  // replaced one went: the bin, or else beside the database.
  std::string RestoredText() const;

  fs::path root_;        // the test's folder: the program's current folder
  fs::path programDir_;  // where the copy and its database lie
  fs::path database_;
  Bytes live_;  // the database's bytes at the start
  std::unique_ptr<Child> child_;
  HWND main_ = nullptr;
};

}  // namespace drv
