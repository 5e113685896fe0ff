// The window as a screen reader meets it, asked from this process the way a
// screen reader asks: the object the program gives for its main window
// (carried across by COM), its children in the form's order, what each one
// is called, where it is and what it can do; and what the progress dialog
// tells a listener of window events while a copy runs.
#include "program_test.h"

#include <initguid.h>
#include <oleacc.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace drv {
namespace {

// COM for this thread while it lives: the calls into the program are served
// through this thread's messages.
struct Com {
  Com() { ok = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  ~Com() {
    if (ok) CoUninitialize();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  bool ok;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void** Out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

VARIANT Id(LONG id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

std::string Said(HRESULT hr, BSTR text) {
  std::string said = SUCCEEDED(hr) && text ? Utf8(text) : "";
  SysFreeString(text);
  return said;
}

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// What a screen reader hears of one object or element.
struct Heard {
  LONG role = -1;
  std::string name;
  LONG state = -1;
  RECT place{};
  std::string action;
};

Heard Hear(IAccessible* object, LONG id) {
  Heard h;
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(object->get_accRole(Id(id), &v)) && v.vt == VT_I4) h.role = v.lVal;
  VariantClear(&v);
  if (SUCCEEDED(object->get_accState(Id(id), &v)) && v.vt == VT_I4) h.state = v.lVal;
  VariantClear(&v);
  BSTR text = nullptr;
  HRESULT hr = object->get_accName(Id(id), &text);
  h.name = Said(hr, text);
  text = nullptr;
  hr = object->get_accDefaultAction(Id(id), &text);
  h.action = Said(hr, text);
  LONG x = 0, y = 0, w = 0, hgt = 0;
  if (SUCCEEDED(object->accLocation(&x, &y, &w, &hgt, Id(id)))) h.place = RECT{x, y, x + w, y + hgt};
  return h;
}

// The system's own object for a window's client area (or, OBJID_WINDOW, for
// the whole window), asked directly.
Ref<IAccessible> WindowObject(HWND hwnd, LONG id = OBJID_CLIENT) {
  Ref<IAccessible> object;
  AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(id), IID_IAccessible, object.Out());
  return object;
}

// Whether the system's own object for a child window answers as Windows'
// does: its role. Wine 8's answers no role, no place, no parent and no
// children, so a walk through it cannot be shown there.
bool WindowObjectsAnswer(HWND child) {
  const Ref<IAccessible> object = WindowObject(child, OBJID_WINDOW);
  return object && Hear(object.get(), CHILDID_SELF).role == ROLE_SYSTEM_WINDOW;
}

// An object's parent, as a screen reader walking up asks for it.
Ref<IAccessible> ParentOf(IAccessible* object) {
  Ref<IAccessible> parent;
  IDispatch* dispatch = nullptr;
  if (SUCCEEDED(object->get_accParent(&dispatch)) && dispatch) {
    dispatch->QueryInterface(IID_IAccessible, parent.Out());
    dispatch->Release();
  }
  return parent;
}

// The child of a window's object that is its client area: the one of the
// client's role.
Ref<IAccessible> ClientChildOf(IAccessible* window, LONG clientRole) {
  LONG count = 0;
  if (FAILED(window->get_accChildCount(&count)) || count <= 0) return {};
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  LONG got = 0;
  Ref<IAccessible> client;
  if (SUCCEEDED(AccessibleChildren(window, 0, count, children.data(), &got))) {
    for (LONG i = 0; i < got; ++i) {
      VARIANT& v = children[static_cast<std::size_t>(i)];
      Ref<IAccessible> object;
      if (!client && v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(IID_IAccessible, object.Out());
      if (object && Hear(object.get(), CHILDID_SELF).role == clientRole) client = std::move(object);
      VariantClear(&v);
    }
  }
  return client;
}

// Whether the system's annotation service keeps names given to windows:
// Wine's does not (E_NOTIMPL), and its text boxes then have no label's name.
bool AnnotationsKept(HWND window) {
  IAccPropServices* services = nullptr;
  HRESULT kept = E_NOINTERFACE;
  if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                 reinterpret_cast<void**>(&services)))) {
    kept = services->SetHwndPropStr(window, OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_NAME, L"probe");
    if (SUCCEEDED(kept)) services->ClearHwndProps(window, OBJID_CLIENT, CHILDID_SELF, &PROPID_ACC_NAME, 1);
    services->Release();
  }
  return kept != E_NOTIMPL;
}

// The controls in the form's table, in its order: the child id is 1 + the
// index. A control with a window is the system's object for it (id its
// control id), a painted one an element of the form's object.
struct Control {
  const char* name;
  int windowId;  // 0 for a painted control
  LONG role;
  const wchar_t* heard;  // its name
  Place place;           // painted ones: as designed; width 0 where it fits its text
};
const Control kControls[] = {
    {"SpeedButton1", 0, ROLE_SYSTEM_PUSHBUTTON, L"浏览…", kSpeedButton1},
    {"Label1", 0, ROLE_SYSTEM_STATICTEXT, L"选择数据库文件存放路径：", {8, 8, 177, 13}},
    {"SpeedButton2", 0, ROLE_SYSTEM_PUSHBUTTON, L"浏览…", kSpeedButton2},
    {"Label2", 0, ROLE_SYSTEM_STATICTEXT, L"选择数据库文件所在路径：", {8, 56, 0, 0}},
    {"Edit1", kEdit1, ROLE_SYSTEM_TEXT, L"选择数据库文件存放路径：", {}},
    {"Button1", kButton1, ROLE_SYSTEM_PUSHBUTTON, L"确定保存", {}},
    {"Button2", kButton2, ROLE_SYSTEM_PUSHBUTTON, L"恢复档案", {}},
    {"Edit2", kEdit2, ROLE_SYSTEM_TEXT, L"选择数据库文件所在路径：", {}},
};
constexpr LONG kCount = static_cast<LONG>(std::size(kControls));

class Accessibility : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(com_.ok);
    ASSERT_TRUE(SUCCEEDED(AccessibleObjectFromWindow(main_, OBJID_CLIENT, IID_IAccessible, form_.Out())) && form_)
        << "no object for the main window";
  }
  // The painted control's place on screen, as designed.
  RECT OnScreen(const Place& p) const {
    RECT r{Scaled(p.left), Scaled(p.top), Scaled(p.left) + Scaled(p.width), Scaled(p.top) + Scaled(p.height)};
    MapWindowPoints(main_, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  POINT ScreenCentre(const RECT& r) const { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // The object behind a VARIANT that names a child object.
  static Ref<IAccessible> ObjectOf(const VARIANT& v) {
    Ref<IAccessible> object;
    if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(IID_IAccessible, object.Out());
    return object;
  }

  Com com_;
  Ref<IAccessible> form_;
};

TEST_F(Accessibility, TheFormsObjectHasEveryControlInTheTablesOrder) {
  const HWND focusBefore = FocusOf(main_);
  ASSERT_EQ(focusBefore, Item(kEdit1));
  const Heard self = Hear(form_.get(), CHILDID_SELF);
  EXPECT_EQ(self.role, ROLE_SYSTEM_CLIENT);
  LONG count = 0;
  ASSERT_TRUE(SUCCEEDED(form_->get_accChildCount(&count)));
  ASSERT_EQ(count, kCount);
  // As a screen reader walks them.
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  LONG got = 0;
  ASSERT_TRUE(SUCCEEDED(AccessibleChildren(form_.get(), 0, count, children.data(), &got)));
  ASSERT_EQ(got, count);
  const bool annotated = AnnotationsKept(main_);

  for (LONG i = 0; i < count; ++i) {
    const Control& c = kControls[i];
    SCOPED_TRACE(c.name);
    const VARIANT& child = children[static_cast<std::size_t>(i)];
    if (c.windowId) {
      // The system's object for the whole window, as the system's own
      // client object gives a child window; the control itself is its
      // client area, inside it.
      ASSERT_EQ(child.vt, VT_DISPATCH);
      const Ref<IAccessible> object = ObjectOf(child);
      ASSERT_TRUE(object);
      const Heard heard = Hear(object.get(), CHILDID_SELF);
      const Ref<IAccessible> direct = WindowObject(Item(c.windowId), OBJID_WINDOW);
      ASSERT_TRUE(direct);
      const Heard system = Hear(direct.get(), CHILDID_SELF);
      EXPECT_EQ(heard.role, system.role);
      EXPECT_EQ(heard.name, system.name);
      EXPECT_EQ(heard.state, system.state);
      EXPECT_EQ(Show(heard.place), Show(system.place));
      // Its own get_accChild gives the same object.
      IDispatch* again = nullptr;
      EXPECT_EQ(form_->get_accChild(Id(i + 1), &again), S_OK);
      ASSERT_NE(again, nullptr);
      again->Release();
      // The control, the window's client area, as a screen reader that
      // follows the focus finds it.
      const Heard control = Hear(WindowObject(Item(c.windowId)).get(), CHILDID_SELF);
      if (c.role == ROLE_SYSTEM_TEXT) {
        EXPECT_EQ(control.role, ROLE_SYSTEM_TEXT);
      }
      EXPECT_EQ(control.state & STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_FOCUSABLE);
      if (annotated || c.role != ROLE_SYSTEM_TEXT) {
        EXPECT_EQ(control.name, Utf8(c.heard));
      }
      if (!WindowObjectsAnswer(Item(c.windowId))) continue;
      // The window's object holds it.
      EXPECT_EQ(heard.role, ROLE_SYSTEM_WINDOW);
      RECT window{};
      GetWindowRect(Item(c.windowId), &window);
      EXPECT_EQ(Show(heard.place), Show(window));
      const Ref<IAccessible> client = ClientChildOf(object.get(), control.role);
      ASSERT_TRUE(client) << "no client area of role " << control.role << " in the window's object";
      const Heard inside = Hear(client.get(), CHILDID_SELF);
      EXPECT_EQ(inside.name, control.name);
      EXPECT_EQ(inside.state, control.state);
      EXPECT_EQ(Show(inside.place), Show(control.place));
      continue;
    }
    ASSERT_EQ(child.vt, VT_I4);
    ASSERT_EQ(child.lVal, i + 1);
    const Heard heard = Hear(form_.get(), i + 1);
    EXPECT_EQ(heard.role, c.role);
    EXPECT_EQ(heard.name, Utf8(c.heard));
    // Never focusable, and available while the form is.
    EXPECT_EQ(heard.state & (STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE |
                             STATE_SYSTEM_OFFSCREEN),
              0)
        << "state 0x" << std::hex << heard.state;
    if (c.place.width) {
      EXPECT_EQ(Show(heard.place), Show(OnScreen(c.place)));
    } else {
      // A label that fits its text: its corner as designed.
      const RECT corner = OnScreen({c.place.left, c.place.top, 0, 0});
      EXPECT_EQ(heard.place.left, corner.left);
      EXPECT_EQ(heard.place.top, corner.top);
      EXPECT_GT(heard.place.right - heard.place.left, TextHeight()) << Show(heard.place);
      EXPECT_GT(heard.place.bottom - heard.place.top, 0) << Show(heard.place);
    }
    IDispatch* none = nullptr;
    EXPECT_EQ(form_->get_accChild(Id(i + 1), &none), S_FALSE) << "an element has no object of its own";
    EXPECT_EQ(none, nullptr);
    if (c.role == ROLE_SYSTEM_PUSHBUTTON) {
      EXPECT_EQ(heard.action, "按下");
    } else {
      EXPECT_EQ(heard.state & STATE_SYSTEM_READONLY, STATE_SYSTEM_READONLY);
      EXPECT_EQ(heard.action, "");
      EXPECT_EQ(form_->accDoDefaultAction(Id(i + 1)), DISP_E_MEMBERNOTFOUND) << "a label does nothing";
    }
  }
  for (VARIANT& v : children) VariantClear(&v);
  // No child beyond the table, and none before it.
  IDispatch* none = nullptr;
  EXPECT_EQ(form_->get_accChild(Id(count + 1), &none), E_INVALIDARG);
  BSTR text = nullptr;
  EXPECT_EQ(form_->get_accName(Id(count + 1), &text), E_INVALIDARG);
  // Asking changed nothing of the focus.
  EXPECT_EQ(FocusOf(main_), focusBefore);
}

TEST_F(Accessibility, NavigationFollowsTheTable) {
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(form_->accNavigate(NAVDIR_FIRSTCHILD, Id(CHILDID_SELF), &v), S_OK);
  EXPECT_TRUE(v.vt == VT_I4 && v.lVal == 1);
  for (LONG id = 1; id < kCount; ++id) {
    SCOPED_TRACE(kControls[id - 1].name);
    VariantClear(&v);
    ASSERT_EQ(form_->accNavigate(NAVDIR_NEXT, Id(id), &v), S_OK);
    if (kControls[id].windowId) {
      const Ref<IAccessible> next = ObjectOf(v);
      ASSERT_TRUE(next);
      EXPECT_EQ(Show(Hear(next.get(), CHILDID_SELF).place),
                Show(Hear(WindowObject(Item(kControls[id].windowId), OBJID_WINDOW).get(), CHILDID_SELF).place));
    } else {
      EXPECT_TRUE(v.vt == VT_I4 && v.lVal == id + 1);
    }
  }
  VariantClear(&v);
  EXPECT_EQ(form_->accNavigate(NAVDIR_NEXT, Id(kCount), &v), S_FALSE);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(form_->accNavigate(NAVDIR_PREVIOUS, Id(1), &v), S_FALSE);
  ASSERT_EQ(form_->accNavigate(NAVDIR_PREVIOUS, Id(3), &v), S_OK);
  EXPECT_TRUE(v.vt == VT_I4 && v.lVal == 2);
}

TEST_F(Accessibility, HitTestAtEachControlsCentreFindsIt) {
  for (LONG i = 0; i < kCount; ++i) {
    const Control& c = kControls[i];
    SCOPED_TRACE(c.name);
    RECT place{};
    if (c.windowId) {
      GetWindowRect(Item(c.windowId), &place);
    } else {
      place = Hear(form_.get(), i + 1).place;
    }
    const POINT centre = ScreenCentre(place);
    VARIANT at;
    VariantInit(&at);
    ASSERT_EQ(form_->accHitTest(centre.x, centre.y, &at), S_OK);
    if (c.windowId) {
      const Ref<IAccessible> object = ObjectOf(at);
      ASSERT_TRUE(object) << "vt " << at.vt;
      const Heard heard = Hear(object.get(), CHILDID_SELF),
                  system = Hear(WindowObject(Item(c.windowId), OBJID_WINDOW).get(), CHILDID_SELF);
      EXPECT_EQ(Show(heard.place), Show(system.place));
      EXPECT_EQ(heard.role, system.role);
    } else {
      EXPECT_TRUE(at.vt == VT_I4 && at.lVal == i + 1) << "vt " << at.vt << " id " << at.lVal;
    }
    VariantClear(&at);
  }
  // The form between its controls, and a point beside the window.
  RECT between{Scaled(200), Scaled(2), Scaled(201), Scaled(3)};
  MapWindowPoints(main_, nullptr, reinterpret_cast<POINT*>(&between), 2);
  VARIANT at;
  VariantInit(&at);
  ASSERT_EQ(form_->accHitTest(between.left, between.top, &at), S_OK);
  EXPECT_TRUE(at.vt == VT_I4 && at.lVal == CHILDID_SELF) << "vt " << at.vt;
  RECT window{};
  GetWindowRect(main_, &window);
  VariantClear(&at);
  EXPECT_EQ(form_->accHitTest(window.right + 5, window.top + 40, &at), S_FALSE);
  EXPECT_EQ(at.vt, VT_EMPTY);
}

// A screen reader that walks down from the form and one that walks up from
// a control (the focus, an event) meet the same tree: each windowed child's
// parent is the form's own object, and a control's client area lies in the
// window object the form gives.
TEST_F(Accessibility, TheWalkDownAndTheWalkUpAgree) {
  if (!WindowObjectsAnswer(Item(kEdit1))) {
    GTEST_SKIP() << "this system's objects for child windows answer nothing of the tree (Wine 8)";
  }
  const Heard form = Hear(form_.get(), CHILDID_SELF);
  LONG count = 0;
  ASSERT_TRUE(SUCCEEDED(form_->get_accChildCount(&count)));
  // The form's own object, wherever a walk comes to it.
  const auto isTheForm = [&](IAccessible* object) {
    LONG n = 0;
    const Heard h = Hear(object, CHILDID_SELF);
    return SUCCEEDED(object->get_accChildCount(&n)) && n == count && h.role == form.role &&
           Show(h.place) == Show(form.place);
  };
  for (LONG i = 0; i < count; ++i) {
    const Control& c = kControls[i];
    if (!c.windowId) continue;
    SCOPED_TRACE(c.name);
    // Down: the form's child, then up again.
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(form_->get_accChild(Id(i + 1), &dispatch), S_OK);
    Ref<IAccessible> down;
    ASSERT_TRUE(dispatch && SUCCEEDED(dispatch->QueryInterface(IID_IAccessible, down.Out())));
    dispatch->Release();
    const Ref<IAccessible> downParent = ParentOf(down.get());
    ASSERT_TRUE(downParent) << "the child gives no parent";
    EXPECT_TRUE(isTheForm(downParent.get())) << "the child's parent is not the form's object";

    // Up: from the control's client area, as the focus gives it.
    const Ref<IAccessible> control = WindowObject(Item(c.windowId));
    ASSERT_TRUE(control);
    const Ref<IAccessible> window = ParentOf(control.get());
    ASSERT_TRUE(window) << "the control gives no parent";
    EXPECT_EQ(Show(Hear(window.get(), CHILDID_SELF).place), Show(Hear(down.get(), CHILDID_SELF).place))
        << "the control's parent is not the child the form gives";
    EXPECT_EQ(Hear(window.get(), CHILDID_SELF).role, Hear(down.get(), CHILDID_SELF).role);
    const Ref<IAccessible> above = ParentOf(window.get());
    ASSERT_TRUE(above) << "the control's window gives no parent";
    EXPECT_TRUE(isTheForm(above.get())) << "walking up from the control does not come to the form's object";
  }
}

// 浏览… pressed through its default action does what a click does: the
// folder chooser, then the file dialog; while one is open the form and its
// painted buttons are unavailable, and a press does nothing.
TEST_F(Accessibility, PressingBrowseOpensTheChooserAndTheFileDialog) {
  struct Browse {
    const char* name;
    LONG id;
    bool fileDialog;
  };
  for (const Browse& p : {Browse{"SpeedButton1", 1, false}, Browse{"SpeedButton2", 3, true}}) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(form_->accDoDefaultAction(Id(p.id)), S_OK);
    const Box dialog = WaitForBox();
    ASSERT_NE(dialog.hwnd, nullptr) << "no dialog came up";
    EXPECT_EQ(dialog.owner, main_);
    if (p.fileDialog) {
      EXPECT_TRUE(WaitUntil([&] { return GetDlgItem(dialog.hwnd, 0x47c) != nullptr; })) << "not the file dialog";
    } else {
      bool title = false;
      for (HWND child : Children(dialog.hwnd)) {
        if (IsWindowVisible(child) && TextOf(child) == L"选择保存的路径") title = true;
      }
      EXPECT_TRUE(title) << "not the folder chooser";
    }
    const Heard meanwhile = Hear(form_.get(), p.id);
    EXPECT_EQ(meanwhile.state & STATE_SYSTEM_UNAVAILABLE, STATE_SYSTEM_UNAVAILABLE);
    EXPECT_EQ(form_->accDoDefaultAction(Id(p.id)), E_FAIL) << "pressed under its own dialog";
    ASSERT_TRUE(Press(dialog, IDCANCEL)) << "the dialog did not close on Cancel";
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(main_) != FALSE; }));
    WaitForIdle(*child_);
    EXPECT_TRUE(WaitForBox(500ms).hwnd == nullptr) << "a second dialog came up";
    EXPECT_EQ(Hear(form_.get(), p.id).state & STATE_SYSTEM_UNAVAILABLE, 0);
  }
}

// ---- The progress dialog ----------------------------------------------------

constexpr int kTextId = 101, kBarId = 102, kLineId = 103;

// One event a listener got: what changed, and the name the changed object
// had when the listener asked it, as a screen reader asks.
struct Event {
  DWORD event;
  HWND hwnd;
  LONG object, child;
  DWORD time;
  std::string name;
};

// The listener's events; the hook's callback has no context of its own.
std::vector<Event>* gEvents = nullptr;

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD time) {
  if (!gEvents) return;
  Event e{event, hwnd, object, child, time, {}};
  IAccessible* accessible = nullptr;
  VARIANT id;
  VariantInit(&id);
  if (event == EVENT_OBJECT_NAMECHANGE &&
      SUCCEEDED(AccessibleObjectFromEvent(hwnd, static_cast<DWORD>(object), static_cast<DWORD>(child), &accessible,
                                          &id)) &&
      accessible) {
    BSTR name = nullptr;
    const HRESULT hr = accessible->get_accName(id, &name);
    e.name = Said(hr, name);
    accessible->Release();
  }
  VariantClear(&id);
  gEvents->push_back(std::move(e));
}

// The program's windows' events from their end (EVENT_OBJECT_DESTROY) to
// their value changes, the focus among them, heard while it lives.
class Listener {
 public:
  explicit Listener(DWORD pid)
      : hook_(SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_VALUECHANGE, nullptr, OnEvent, pid, 0,
                              WINEVENT_OUTOFCONTEXT)) {
    gEvents = &events_;
  }
  ~Listener() {
    if (hook_) UnhookWinEvent(hook_);
    gEvents = nullptr;
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool Hooked() const { return hook_ != nullptr; }
  const std::vector<Event>& Events() const { return events_; }

 private:
  HWINEVENTHOOK hook_;
  std::vector<Event> events_;
};

// The moves of the program's bars so far, as the program counts them
// (tests/wine/slow_flush.cpp); none when that cannot be read.
std::optional<LONG> BarMovesOf(DWORD pid) {
  const HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, (L"bar-moves-" + std::to_wstring(pid)).c_str());
  if (!mapping) return std::nullopt;
  std::optional<LONG> moves;
  if (const auto* count = static_cast<const LONG*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(LONG)))) {
    moves = *count;
    UnmapViewOfFile(count);
  }
  CloseHandle(mapping);
  return moves;
}

// The program with every piece of its copies slowed (tests/wine/slow_flush.cpp),
// so that its dialog is seen in both stages; its bar silent, as Wine 8's
// is, or telling of its own moves, as Windows' bar does.
struct Bar {
  const char* name;
  bool vocal;
};
void PrintTo(const Bar& b, std::ostream* os) { *os << b.name; }

class AccessibilityProgress : public ProgramTest, public testing::WithParamInterface<Bar> {
 protected:
  fs::path ProgramFile() const override { return ProgramFromEnvironment("SLOW_FLUSH_EXE"); }
  void SetUp() override {
    SetEnvironmentVariableW(L"SLOW_COPY_MS", L"150");
    if (GetParam().vocal) SetEnvironmentVariableW(L"VOCAL_BAR", L"1");
    ProgramTest::SetUp();
    SetEnvironmentVariableW(L"SLOW_COPY_MS", nullptr);
    SetEnvironmentVariableW(L"VOCAL_BAR", nullptr);
  }
};

// Each move of the bar is told once, by the bar or by the program; the
// stage's text and the line a few times a second.
TEST_P(AccessibilityProgress, EachMoveOfTheBarIsToldOnceAndTheTextsAFewTimesASecond) {
  Com com;
  ASSERT_TRUE(com.ok);
  Listener listener(child_->Pid());
  ASSERT_TRUE(listener.Hooked());
  const fs::path folder = root_ / L"备份 读屏";
  fs::create_directories(folder);
  WriteFileBytes(database_, RandomBytes(61, std::size_t{16} << 20));
  ASSERT_TRUE(SetText(Item(kEdit1), folder.wstring()));
  PostMessageW(Item(kButton1), BM_CLICK, 0, 0);

  // The dialog as a screen reader finds it once it shows.
  HWND dialog = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    dialog = FindWindowW(L"TProgressDialog", nullptr);
    return dialog && IsWindowVisible(dialog);
  })) << "no progress dialog came up";
  {
    // Its client area is named by its caption (Wine's object for the
    // window's frame names nothing).
    const Ref<IAccessible> window = WindowObject(dialog);
    ASSERT_TRUE(window);
    EXPECT_EQ(Hear(window.get(), CHILDID_SELF).name, "备份数据") << "the caption";
    const Ref<IAccessible> bar = WindowObject(GetDlgItem(dialog, kBarId));
    ASSERT_TRUE(bar);
    if (AnnotationsKept(dialog)) {
      EXPECT_EQ(Hear(bar.get(), CHILDID_SELF).name, "备份数据") << "the bar";
    }
  }
  const HWND text = GetDlgItem(dialog, kTextId), line = GetDlgItem(dialog, kLineId), bar = GetDlgItem(dialog, kBarId);
  // Until the result box: the copy has ended and its dialog gone. The box
  // takes the focus after all that the dialog's windows told.
  HWND box = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (HWND hwnd : VisibleTopLevelWindows(child_->Pid())) {
          if (ClassOf(hwnd) == L"#32770") box = hwnd;
        }
        return box != nullptr;
      },
      90s))
      << "the copy did not end";
  ASSERT_TRUE(PumpUntil([&] {
    return std::any_of(listener.Events().begin(), listener.Events().end(), [&](const Event& e) {
      return e.event == EVENT_OBJECT_FOCUS && e.hwnd && GetAncestor(e.hwnd, GA_ROOT) == box;
    });
  })) << "the box's focus was not heard";
  const auto moves = BarMovesOf(child_->Pid());
  ASSERT_TRUE(moves) << "the program's count of the bar's moves cannot be read";

  // Per window and kind: how many events, the names the texts were told
  // with, and when the texts were told.
  std::map<std::pair<HWND, DWORD>, int> counts;
  std::map<HWND, std::vector<std::string>> names;
  std::vector<DWORD> times;
  for (const Event& e : listener.Events()) {
    if (e.event != EVENT_OBJECT_NAMECHANGE && e.event != EVENT_OBJECT_VALUECHANGE) continue;
    if (e.hwnd != text && e.hwnd != line && e.hwnd != bar) continue;
    EXPECT_EQ(e.object, OBJID_CLIENT);
    EXPECT_EQ(e.child, CHILDID_SELF);
    ++counts[{e.hwnd, e.event}];
    if (e.event == EVENT_OBJECT_NAMECHANGE) {
      names[e.hwnd].push_back(e.name);
      times.push_back(e.time);
    }
  }
  const auto heard = [&](HWND hwnd, const std::string& start) {
    const auto& said = names[hwnd];
    return std::count_if(said.begin(), said.end(), [&](const std::string& s) { return s.rfind(start, 0) == 0; });
  };
  EXPECT_GE(heard(text, "正在备份数据库……"), 1) << "the writing stage was not announced";
  EXPECT_GE(heard(text, "正在校验……"), 1) << "the checking stage was not announced";
  EXPECT_GE(heard(line, "已写入 "), 2) << "the line while writing";
  EXPECT_GE(heard(line, "已校验 "), 2) << "the line while checking";
  EXPECT_GE(*moves, 10) << "the bar hardly moved";
  const auto count = [&](HWND hwnd, DWORD event) { return counts[std::make_pair(hwnd, event)]; };
  EXPECT_EQ(count(bar, EVENT_OBJECT_VALUECHANGE), *moves) << "not one value event per move of the bar";
  EXPECT_EQ(count(bar, EVENT_OBJECT_NAMECHANGE), 0) << "the bar's name changed";
  EXPECT_EQ(count(text, EVENT_OBJECT_VALUECHANGE) + count(line, EVENT_OBJECT_VALUECHANGE), 0)
      << "value events of the texts";
  // The texts' changes told together, each time at least the interval after
  // the last.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end(), [](DWORD a, DWORD b) { return b - a < 20; }), times.end());
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 230u) << "announcements " << i - 1 << " and " << i;
  }
  ASSERT_TRUE(Press(ReadBox(box), IDOK));
}

INSTANTIATE_TEST_SUITE_P(AccessibilityProgress, AccessibilityProgress,
                         testing::Values(Bar{"SilentBar", false}, Bar{"VocalBar", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drv
