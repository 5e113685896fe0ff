#include "ui/form1.h"

#include "app/app_path.h"
#include "backup/operations.h"
#include "backup/user_interface.h"
#include "os/os.h"
#include "ui/form1_layout.h"

TForm1::TForm1(vcl::TApplication& application)
    : vcl::TForm(application, ui::Form1Spec()),
      Edit1(&Find<vcl::TEdit>("Edit1")),
      SpeedButton1(&Find<vcl::TSpeedButton>("SpeedButton1")),
      Button1(&Find<vcl::TButton>("Button1")),
      Label1(&Find<vcl::TLabel>("Label1")),
      Button2(&Find<vcl::TButton>("Button2")),
      OpenDialog1(&openDialog_),
      Edit2(&Find<vcl::TEdit>("Edit2")),
      SpeedButton2(&Find<vcl::TSpeedButton>("SpeedButton2")),
      Label2(&Find<vcl::TLabel>("Label2")),
      openDialog_(*this) {
  OnCreate = [this](vcl::TObject& s) { FormCreate(s); };
  SpeedButton1->OnClick = [this](vcl::TObject& s) { SpeedButton1Click(s); };
  Button1->OnClick = [this](vcl::TObject& s) { Button1Click(s); };
  SpeedButton2->OnClick = [this](vcl::TObject& s) { SpeedButton2Click(s); };
  Button2->OnClick = [this](vcl::TObject& s) { Button2Click(s); };
}

void TForm1::FormCreate(vcl::TObject&) { AppPath = app::ProgramFolder(os::ModulePath()); }

void TForm1::SpeedButton1Click(vcl::TObject&) {
  // Enter then backs up into the folder just picked, not whatever the focus
  // was on before.
  if (auto folder = backup::ChooseBackupFolder(*this)) {
    Edit1->SetText(*folder);
    FocusControl(*Button1);
  }
}

void TForm1::Button1Click(vcl::TObject&) { backup::BackUp(*this, AppPath, Edit1->Text()); }

void TForm1::SpeedButton2Click(vcl::TObject&) {
  if (auto file = backup::ChooseRestoreFile(*this, OpenDialog1->FileName)) {
    Edit2->SetText(*file);
    FocusControl(*Button2);
  }
}

void TForm1::Button2Click(vcl::TObject&) { backup::Restore(*this, AppPath, Edit2->Text()); }

bool TForm1::SelectDirectory(const std::string& title, std::string& folder) {
  return vcl::SelectDirectory(*this, title, folder);
}

bool TForm1::OpenFile(std::string& fileName) {
  // The dialog keeps its own FileName; hand it the caller's and read it back.
  OpenDialog1->FileName = fileName;
  const bool ok = OpenDialog1->Execute();
  fileName = OpenDialog1->FileName;
  return ok;
}

void TForm1::ShowMessage(const std::string& text) { vcl::ShowMessage(Application(), text); }

int TForm1::ApplicationMessageBox(const std::string& text, const std::string& caption, int style) {
  return Application().MessageBox(text, caption, style);
}

void TForm1::MainWindowMessageBox(const std::string& text, const std::string& caption, int style) {
  vcl::MessageBox(*this, text, caption, style);
}

void TForm1::RunWithProgress(const std::string& caption, const std::string& text,
                             const std::function<void(const os::Progress&)>& job) {
  vcl::RunWithProgress(*this, caption, backup::CopyStages(text), [&](const vcl::ProgressReport& report) {
    job([&](std::uint64_t done, std::uint64_t total, os::CopyPhase phase) {
      return report(done, total, static_cast<int>(phase));
    });
  });
}
