#pragma once

#include "backup/user_interface.h"
#include "vcl/forms.h"

// The main window: a backup row and a restore row.
// The operations talk to the user through it; tests run them through it too.
class TForm1 : public vcl::TForm, public backup::UserInterface {
 public:
  explicit TForm1(vcl::TApplication& application);

  vcl::TEdit* Edit1;
  vcl::TSpeedButton* SpeedButton1;
  vcl::TButton* Button1;
  vcl::TLabel* Label1;
  vcl::TButton* Button2;
  vcl::TOpenDialog* OpenDialog1;
  vcl::TEdit* Edit2;
  vcl::TSpeedButton* SpeedButton2;
  vcl::TLabel* Label2;

  void SpeedButton1Click(vcl::TObject& sender);
  void Button1Click(vcl::TObject& sender);
  void FormCreate(vcl::TObject& sender);
  void Button2Click(vcl::TObject& sender);
  void SpeedButton2Click(vcl::TObject& sender);

 private:
  bool SelectDirectory(const std::string& title, std::string& folder) override;
  bool OpenFile(std::string& fileName) override;
  void ShowMessage(const std::string& text) override;
  int ApplicationMessageBox(const std::string& text, const std::string& caption, int style) override;
  void MainWindowMessageBox(const std::string& text, const std::string& caption, int style) override;
  void RunWithProgress(const std::string& caption, const std::string& text,
                       const std::function<void(const os::Progress&)>& job) override;

  vcl::TOpenDialog openDialog_;
};
