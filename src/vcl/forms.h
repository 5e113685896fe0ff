#pragma once

// A small stand-in for the class library the window is written against:
// an application object, forms built from a table of controls, the controls
// themselves, the file-open dialog and the standard boxes. This header is
// portable; win32/ and qt/ implement it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/progress_job.h"

namespace vcl {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject& sender)>;

enum class ControlKind { Edit, Button, SpeedButton, Label };

inline constexpr int kNoTabStop = -1;

// One control of a form, as designed at 96 pixels per inch.
struct ControlSpec {
  const char* name;
  ControlKind kind;
  int left, top, width, height;
  const char* text;
  int tabOrder;  // kNoTabStop for controls that never take the focus
  bool autoSize;
  // What a screen reader calls it: a text box the text of the label named
  // here; any other control this name, where its text says too little.
  const char* labelledBy = nullptr;
  const char* accessibleName = nullptr;
};

// A form, as designed. Left and top place the outer window; the client area
// is the one the design was made for, the frame around it the system's own.
struct FormSpec {
  const char* caption;
  int left, top, clientWidth, clientHeight;
  const char* fontName;
  int fontHeight;         // negative: character height in pixels at design density
  int pixelsPerInch;      // design density
  int textHeight;         // height of "0" in the font at design time
  std::span<const ControlSpec> controls;  // in creation order
};

// Where a control ends up on a screen of another density: the font height
// follows the density, and when the measured height of "0" differs from the
// designed one, positions and sizes follow it.
int ScaledFontHeight(int designHeight, int designPpi, int screenPpi);
ControlSpec ScaledControl(const ControlSpec& control, int designTextHeight, int measuredTextHeight);
// The extent of the controls: beyond it the form shows scroll bars.
struct Extent {
  int width, height;
};
Extent ControlExtent(std::span<const ControlSpec> controls);
// The client area a form opens with: the designed one, grown as the controls
// are when the measured height of "0" is above the designed one, never shrunk.
Extent OpeningClientSize(const FormSpec& form, int measuredTextHeight);
// What a toolkit measures in the form's font, at the height the density
// gives it (ScaledFontHeight).
class FontMeasure {
 public:
  virtual ~FontMeasure() = default;
  virtual int ZeroHeight() const = 0;  // of the text "0"
  virtual int LineHeight() const = 0;  // of a line of text
  virtual Extent TextSize(const std::string& text) const = 0;  // one line
};
// The form laid out in that font, as it opens: every control scaled by the
// measured "0", the text boxes that size themselves as high as the line
// and 8, the labels that do as their text; the controls' extent and the
// client area it opens with. A form that moves to a screen of another
// density lays itself out again by the same rule.
struct FormLayout {
  int textHeight;                     // the measured "0"
  std::vector<ControlSpec> controls;  // in the table's order
  Extent extent, client;
};
FormLayout LayOut(const FormSpec& form, const FontMeasure& font);
// What a screen reader is to call the control: the text of the label it is
// labelled by, or its own accessible name; empty where its text says it.
std::string AccessibleName(const FormSpec& form, const ControlSpec& control);

class TForm;
class TApplication;

// A control placed on a form. The toolkit side lives behind Peer.
class TControl : public TObject {
 public:
  class Peer {
   public:
    virtual ~Peer() = default;
    virtual std::string GetText() const = 0;
    virtual void SetText(const std::string& text) = 0;
  };

  TControl(const ControlSpec& design, std::unique_ptr<Peer> peer);
  const std::string& Name() const { return name_; }
  ControlKind Kind() const { return kind_; }
  std::string Text() const { return peer_->GetText(); }
  void SetText(const std::string& text) { peer_->SetText(text); }
  Peer& GetPeer() { return *peer_; }

  TNotifyEvent OnClick;

 private:
  std::string name_;
  ControlKind kind_;
  std::unique_ptr<Peer> peer_;
};

// The classes by kind; they add nothing but their name to TControl.
class TEdit : public TControl {
 public:
  using TControl::TControl;
};
class TButton : public TControl {
 public:
  using TControl::TControl;
};
class TSpeedButton : public TControl {
 public:
  using TControl::TControl;
};
class TLabel : public TControl {
 public:
  using TControl::TControl;
};

// The TControl subclass that stands for design.kind, around the toolkit's peer.
std::unique_ptr<TControl> MakeControl(const ControlSpec& design, std::unique_ptr<TControl::Peer> peer);

// A top-level window with the controls of its design, created by the toolkit.
class TForm : public TObject {
 public:
  struct Impl;  // the toolkit's window

  TForm(TApplication& application, const FormSpec& design);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  TApplication& Application() const { return application_; }
  // The control of the given name; throws std::out_of_range when none.
  TControl& Control(std::string_view name) const;
  template <class T>
  T& Find(std::string_view name) const {
    return dynamic_cast<T&>(Control(name));
  }
  const std::vector<std::unique_ptr<TControl>>& Controls() const { return controls_; }
  Impl& GetImpl() const { return *impl_; }

  void Show();
  void Close();
  // Puts the focus on a control that can take it; the form keeps it there
  // when it is activated again.
  void FocusControl(TControl& control);

  TNotifyEvent OnCreate;

 private:
  friend class TApplication;
  TApplication& application_;
  std::vector<std::unique_ptr<TControl>> controls_;
  std::unique_ptr<Impl> impl_;
};

// The non-visual file-open dialog.
class TOpenDialog : public TObject {
 public:
  explicit TOpenDialog(TForm& owner) : owner_(owner) {}
  // Runs the dialog opened on FileName; true on OK, with FileName the chosen
  // path. Cancel leaves FileName as it was.
  bool Execute();

  std::string FileName;

 private:
  TForm& owner_;
};

// The application object: the forms, the message loop, the title and the
// application-level boxes.
class TApplication {
 public:
  struct Impl;

  // The title is the caption of the application-level boxes.
  explicit TApplication(std::string title);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Creates a form; the first one becomes the main form. Its OnCreate runs
  // before it is first shown, errors going to the default error box.
  template <class T>
  T& CreateForm() {
    auto form = std::make_unique<T>(*this);
    T& ref = *form;
    AddForm(std::move(form));
    return ref;
  }

  // Shows the main form and dispatches messages until it has been closed.
  void Run();
  // Destroys every form (done by the destructor too).
  void DestroyForms();

  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
  const std::string& Title() const { return title_; }

  // The application-level box: other windows disabled while it is open, the
  // active window and focus restored afterwards. Returns the button pressed,
  // or 0 when the box could not be shown.
  int MessageBox(const std::string& text, const std::string& caption, int style);

  // Runs an event handler; an error escaping it goes to the default error box.
  void HandleEvent(const std::function<void()>& handler) noexcept;
  // The default error box: OK, stop icon, the title as caption.
  void ShowException(const std::string& message);

  Impl& GetImpl() const { return *impl_; }

 private:
  void AddForm(std::unique_ptr<TForm> form);

  std::string title_;
  std::vector<std::unique_ptr<TForm>> forms_;
  std::unique_ptr<Impl> impl_;
};

// The plain message dialog: the application title as caption, no icon, the
// text wrapped at half the screen width, one "OK" for Enter and Escape,
// centred on the screen, no sound.
void ShowMessage(TApplication& application, const std::string& text);

// A system message box owned by the given form; returns the button pressed.
int MessageBox(TForm& owner, const std::string& text, const std::string& caption, int style);

// The folder chooser; true with the chosen folder's full path, false when
// cancelled or when no chooser could be shown.
bool SelectDirectory(TForm& owner, const std::string& title, std::string& folder);

// Runs job to its end on a thread of its own, like a modal dialog: the owner
// is disabled meanwhile but keeps painting and answering, and refuses to
// close. When the job takes longer than kProgressDelay, a modal progress
// dialog owned by the form shows caption, the text of the current stage, the
// amount done and the time left (ProgressMeter), a bar over all stages, each
// its share, and a Cancel button ("取消"; Escape and the close box too).
// After a cancel the dialog says "正在取消……" until the job has ended; then,
// and when the session or the program ends, the report returns false
// (ProgressJob). No key held since
// before the dialog opened answers it. An error escaping the job comes out
// here; std::system_error when the job's thread or dialog could not be made.
inline constexpr int kProgressDelayMs = 500;
void RunWithProgress(TForm& owner, const std::string& caption, const std::vector<ProgressStage>& stages,
                     const std::function<void(const ProgressReport&)>& job);

}  // namespace vcl
