#include "vcl/win32/accessible.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "os/win32/text.h"

// The interface and property ids, defined here.
#include <initguid.h>
#include <oleacc.h>

namespace vcl::win32 {
namespace {

// oleacc.dll is no known DLL: it is not imported, where a file of its name
// beside the program would be taken, but loaded by its full path in the
// system's folder. It stays for the process: objects it made may be held
// through COM until COM ends.
struct OleAcc {
  decltype(&::LresultFromObject) lresultFromObject = nullptr;
  decltype(&::CreateStdAccessibleObject) createStdAccessibleObject = nullptr;
  decltype(&::AccessibleObjectFromWindow) accessibleObjectFromWindow = nullptr;
};

template <class F>
F Function(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const OleAcc& Oleacc() {
  static const OleAcc functions = [] {
    OleAcc f;
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return f;
    const HMODULE module = LoadLibraryW((std::wstring(folder) + L"\\oleacc.dll").c_str());
    if (!module) return f;
    f.lresultFromObject = Function<decltype(f.lresultFromObject)>(module, "LresultFromObject");
    f.createStdAccessibleObject = Function<decltype(f.createStdAccessibleObject)>(module, "CreateStdAccessibleObject");
    f.accessibleObjectFromWindow =
        Function<decltype(f.accessibleObjectFromWindow)>(module, "AccessibleObjectFromWindow");
    return f;
  }();
  return functions;
}

// A COM reference, released when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void** Out() { return reinterpret_cast<void**>(&p_); }
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

VARIANT ChildId(LONG id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

HRESULT Text(const std::string& text, BSTR* out) {
  *out = SysAllocString(os::Widen(text).c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The objects of a window that AccessibleNames names.
constexpr LONG kNamedObjects[] = {OBJID_WINDOW, OBJID_CLIENT};

RECT OnScreen(HWND form, RECT r) {
  MapWindowPoints(form, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

// The form's client area and its controls. Child ids are 1 + the index in
// the form's table; a control with a window is a child object, the system's
// own for that window (its OBJID_WINDOW object, as the system's client object
// gives a child window, whose parent is then this object again), a painted
// one a child element answered here.
class FormAccessible::Object final : public IAccessible {
 public:
  Object(HWND form, Controls controls) : form_(form), controls_(std::move(controls)) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void Disconnect() { controls_ = nullptr; }

  // ---- IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // ---- IDispatch: clients use the vtable only.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IAccessible: the tree
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    ComRef<IAccessible> self;
    if (const HRESULT hr = Self(self); FAILED(hr)) return hr;
    return self->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (!count) return E_POINTER;
    if (!controls_) return CO_E_OBJNOTCONNECTED;
    *count = static_cast<LONG>(controls_().size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT id, IDispatch** child) override {
    if (!child) return E_POINTER;
    *child = nullptr;
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.self) return E_INVALIDARG;
    if (!t.object) return S_FALSE;  // a child element
    *child = t.object.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    if (!end) return E_POINTER;
    VariantInit(end);
    Target t;
    if (const HRESULT hr = Find(start, t); FAILED(hr)) return hr;
    const std::vector<AccessibleControl> all = controls_();
    const auto n = static_cast<LONG>(all.size());
    LONG to = 0;  // the child id navigated to, 0 for none
    if (t.self) {
      if (direction == NAVDIR_FIRSTCHILD) {
        to = n > 0 ? 1 : 0;
      } else if (direction == NAVDIR_LASTCHILD) {
        to = n;
      } else {
        return t.object->accNavigate(direction, ChildId(CHILDID_SELF), end);
      }
    } else if (direction == NAVDIR_NEXT) {
      to = t.id < n ? t.id + 1 : 0;
    } else if (direction == NAVDIR_PREVIOUS) {
      to = t.id - 1;
    }
    if (to == 0) return S_FALSE;
    return Child(all, to, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* at) override {
    if (!at) return E_POINTER;
    VariantInit(at);
    if (!controls_) return CO_E_OBJNOTCONNECTED;
    POINT pt{x, y};
    ScreenToClient(form_, &pt);
    RECT client{};
    GetClientRect(form_, &client);
    if (!IsWindowVisible(form_) || !PtInRect(&client, pt)) return S_FALSE;
    const std::vector<AccessibleControl> all = controls_();
    // The painted controls first: they lie on the form, the windows over it.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < all.size(); ++i) {
        const AccessibleControl& c = all[i];
        if ((pass == 0) == (c.hwnd == nullptr) && (!c.hwnd || IsWindowVisible(c.hwnd)) && PtInRect(&c.bounds, pt)) {
          return Child(all, static_cast<LONG>(i) + 1, at);
        }
      }
    }
    *at = ChildId(CHILDID_SELF);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (!focus) return E_POINTER;
    VariantInit(focus);
    if (!controls_) return CO_E_OBJNOTCONNECTED;
    const HWND has = GetFocus();
    if (has && has == form_) {
      *focus = ChildId(CHILDID_SELF);
      return S_OK;
    }
    const std::vector<AccessibleControl> all = controls_();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (has && all[i].hwnd && (all[i].hwnd == has || IsChild(all[i].hwnd, has))) {
        return Child(all, static_cast<LONG>(i) + 1, focus);
      }
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (!selection) return E_POINTER;
    VariantInit(selection);
    return controls_ ? S_FALSE : CO_E_OBJNOTCONNECTED;
  }

  // ---- IAccessible: what each one is
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT id, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return t.object->get_accName(ChildId(CHILDID_SELF), name);
    return Text(t.control.name, name);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* role) override {
    if (!role) return E_POINTER;
    VariantInit(role);
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return t.object->get_accRole(ChildId(CHILDID_SELF), role);
    *role = ChildId(t.control.kind == ControlKind::Label ? ROLE_SYSTEM_STATICTEXT : ROLE_SYSTEM_PUSHBUTTON);
    return S_OK;
  }
  // A painted button never takes the focus, so it is not focusable; it is
  // unavailable only while the whole form is (a job or a dialog runs).
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT id, VARIANT* state) override {
    if (!state) return E_POINTER;
    VariantInit(state);
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return t.object->get_accState(ChildId(CHILDID_SELF), state);
    LONG s = t.control.kind == ControlKind::Label ? STATE_SYSTEM_READONLY : 0;
    if (t.control.pressed) s |= STATE_SYSTEM_PRESSED;
    if (!IsWindowEnabled(form_)) s |= STATE_SYSTEM_UNAVAILABLE;
    RECT client{}, shown{};
    GetClientRect(form_, &client);
    if (!IsWindowVisible(form_)) {
      s |= STATE_SYSTEM_INVISIBLE;
    } else if (!IntersectRect(&shown, &client, &t.control.bounds)) {
      s |= STATE_SYSTEM_OFFSCREEN;  // scrolled away
    }
    *state = ChildId(s);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT id, BSTR* value) override {
    return Forward(id, value, &IAccessible::get_accValue);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT id, BSTR* text) override {
    return Forward(id, text, &IAccessible::get_accDescription);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT id, BSTR* text) override {
    return Forward(id, text, &IAccessible::get_accHelp);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT id, BSTR* text) override {
    return Forward(id, text, &IAccessible::get_accKeyboardShortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT id, LONG* topic) override {
    if (!file || !topic) return E_POINTER;
    *file = nullptr;
    *topic = 0;
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return t.object->get_accHelpTopic(file, ChildId(CHILDID_SELF), topic);
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT id, BSTR* action) override {
    if (!action) return E_POINTER;
    *action = nullptr;
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return t.object->get_accDefaultAction(ChildId(CHILDID_SELF), action);
    if (t.control.kind != ControlKind::SpeedButton) return DISP_E_MEMBERNOTFOUND;
    return Text("按下", action);
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT id) override {
    if (!left || !top || !width || !height) return E_POINTER;
    *left = *top = *width = *height = 0;
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return t.object->accLocation(left, top, width, height, ChildId(CHILDID_SELF));
    const RECT r = OnScreen(form_, t.control.bounds);
    *left = r.left;
    *top = r.top;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
  }

  // ---- IAccessible: what a client can do
  // As a mouse click does: nothing while the form is disabled, else the
  // click from the form's own loop, after this call has returned.
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT id) override {
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return t.object->accDoDefaultAction(ChildId(CHILDID_SELF));
    if (t.control.kind != ControlKind::SpeedButton) return DISP_E_MEMBERNOTFOUND;
    if (!IsWindowEnabled(form_)) return E_FAIL;
    return PostMessageW(form_, kPressPaintedControl, static_cast<WPARAM>(t.id - 1), 0) ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT id) override {
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return t.object->accSelect(flags, ChildId(CHILDID_SELF));
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  ~Object() = default;

  // What a child id names: the form's own object (the system's for its
  // client area), a control's window's object, or a painted control.
  struct Target {
    bool self = false;
    LONG id = 0;
    ComRef<IAccessible> object;  // for the form itself and for a control with a window
    AccessibleControl control{};
  };

  HRESULT Self(ComRef<IAccessible>& self) const {
    if (!controls_) return CO_E_OBJNOTCONNECTED;
    const auto create = Oleacc().createStdAccessibleObject;
    if (!create) return E_UNEXPECTED;
    return create(form_, OBJID_CLIENT, IID_IAccessible, self.Out());
  }

  static HRESULT WindowObject(HWND hwnd, ComRef<IAccessible>& object) {
    const auto fromWindow = Oleacc().accessibleObjectFromWindow;
    if (!fromWindow) return E_UNEXPECTED;
    return fromWindow(hwnd, OBJID_WINDOW, IID_IAccessible, object.Out());
  }

  HRESULT Find(const VARIANT& id, Target& t) const {
    if (!controls_) return CO_E_OBJNOTCONNECTED;
    if (id.vt != VT_I4) return E_INVALIDARG;
    if (id.lVal == CHILDID_SELF) {
      t.self = true;
      return Self(t.object);
    }
    const std::vector<AccessibleControl> all = controls_();
    if (id.lVal < 1 || id.lVal > static_cast<LONG>(all.size())) return E_INVALIDARG;
    t.id = id.lVal;
    t.control = all[static_cast<std::size_t>(id.lVal - 1)];
    if (t.control.hwnd) return WindowObject(t.control.hwnd, t.object);
    return S_OK;
  }

  // A child as a VARIANT: the object of a control with a window, the id of
  // a painted one.
  static HRESULT Child(const std::vector<AccessibleControl>& all, LONG id, VARIANT* out) {
    const HWND hwnd = all[static_cast<std::size_t>(id - 1)].hwnd;
    if (!hwnd) {
      *out = ChildId(id);
      return S_OK;
    }
    ComRef<IAccessible> object;
    if (const HRESULT hr = WindowObject(hwnd, object); FAILED(hr)) return hr;
    out->vt = VT_DISPATCH;
    out->pdispVal = object.Detach();
    return S_OK;
  }

  // A text the painted controls do not have.
  HRESULT Forward(const VARIANT& id, BSTR* out, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Target t;
    if (const HRESULT hr = Find(id, t); FAILED(hr)) return hr;
    if (t.object) return (t.object.get()->*get)(ChildId(CHILDID_SELF), out);
    return S_FALSE;
  }

  std::atomic<ULONG> refs_{1};
  HWND form_;
  Controls controls_;  // none once the form has gone
};

FormAccessible::FormAccessible(HWND form, Controls controls) : object_(new Object(form, std::move(controls))) {}

FormAccessible::~FormAccessible() {
  object_->Disconnect();
  // Remote clients' proxies are cut off; their calls fail instead of
  // reaching a form that is no more.
  CoDisconnectObject(object_, 0);
  object_->Release();
}

std::optional<LRESULT> FormAccessible::Answer(WPARAM wp, LPARAM lp) {
  // The id is a DWORD: on 64 bits the sign extension of lParam would differ.
  if (static_cast<DWORD>(lp) != static_cast<DWORD>(OBJID_CLIENT)) return std::nullopt;
  const auto lresultFromObject = Oleacc().lresultFromObject;
  if (!lresultFromObject) return std::nullopt;
  const LRESULT result = lresultFromObject(IID_IAccessible, wp, static_cast<IAccessible*>(object_));
  if (result < 0) return std::nullopt;  // an error: the system's own object then
  return result;
}

AccessibleNames::AccessibleNames() {
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                              reinterpret_cast<void**>(&services_)))) {
    services_ = nullptr;
  }
}

AccessibleNames::~AccessibleNames() {
  if (!services_) return;
  MSAAPROPID name = PROPID_ACC_NAME;
  for (HWND hwnd : named_) {
    for (const LONG object : kNamedObjects) {
      services_->ClearHwndProps(hwnd, static_cast<DWORD>(object), CHILDID_SELF, &name, 1);
    }
  }
  services_->Release();
}

// The window's object and its client area's alike: a screen reader that
// walks down from the form meets the first, one that follows the focus the
// second.
void AccessibleNames::Name(HWND hwnd, const std::string& text) {
  if (!services_) return;
  bool named = false;
  for (const LONG object : kNamedObjects) {
    named |= SUCCEEDED(services_->SetHwndPropStr(hwnd, static_cast<DWORD>(object), CHILDID_SELF, PROPID_ACC_NAME,
                                                 os::Widen(text).c_str()));
  }
  if (named) named_.push_back(hwnd);
}

void ChangeAnnouncer::Changed(HWND hwnd, DWORD event) {
  const bool known = std::any_of(pending_.begin(), pending_.end(),
                                 [&](const Pending& p) { return p.hwnd == hwnd && p.event == event; });
  if (!known) pending_.push_back({hwnd, event});
}

void ChangeAnnouncer::Flush(Clock::time_point now) {
  if (pending_.empty() || now - last_ < kInterval) return;
  last_ = now;
  for (const Pending& p : pending_) NotifyWinEvent(p.event, p.hwnd, OBJID_CLIENT, CHILDID_SELF);
  pending_.clear();
}

namespace {

// On the control while a ValueAnnouncer listens: one more than the value
// changes of it heard (a window has no property of 0).
constexpr wchar_t kHeardProperty[] = L"TValueChangesHeard";

// The hook's callback knows no announcer: the count lives on the window.
void CALLBACK HearValueChange(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (event != EVENT_OBJECT_VALUECHANGE || object != OBJID_CLIENT || child != CHILDID_SELF || !hwnd) return;
  const auto heard = reinterpret_cast<LONG_PTR>(GetPropW(hwnd, kHeardProperty));
  if (heard) SetPropW(hwnd, kHeardProperty, reinterpret_cast<HANDLE>(heard + 1));
}

LONG_PTR Heard(HWND hwnd) { return reinterpret_cast<LONG_PTR>(GetPropW(hwnd, kHeardProperty)) - 1; }

}  // namespace

// Events of this thread come to the hook through its own messages.
ValueAnnouncer::ValueAnnouncer(HWND control) : control_(control) {
  if (SetPropW(control_, kHeardProperty, reinterpret_cast<HANDLE>(LONG_PTR{1}))) {
    hook_ = SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, HearValueChange,
                            GetCurrentProcessId(), GetCurrentThreadId(), WINEVENT_OUTOFCONTEXT);
  }
  if (!hook_) {
    RemovePropW(control_, kHeardProperty);
    voice_ = Voice::Ours;  // nothing to listen with: better told twice than never
  }
}

ValueAnnouncer::~ValueAnnouncer() { StopListening(); }

void ValueAnnouncer::Changed() {
  Settle();
  if (voice_ == Voice::Ours) {
    Tell();
  } else if (voice_ == Voice::Unknown) {
    owed_ = true;
  }
}

void ValueAnnouncer::Settle() {
  if (!hook_) return;
  if (Heard(control_) > told_) {
    // The control told of a change itself: from now on it alone does.
    voice_ = Voice::Control;
    owed_ = false;
    StopListening();
  } else if (owed_) {
    // No one told of it: this does, of it and of each one after it.
    voice_ = Voice::Ours;
    owed_ = false;
    Tell();
  }
}

void ValueAnnouncer::Tell() {
  ++told_;
  NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, control_, OBJID_CLIENT, CHILDID_SELF);
}

void ValueAnnouncer::StopListening() {
  if (!hook_) return;
  UnhookWinEvent(hook_);
  hook_ = nullptr;
  RemovePropW(control_, kHeardProperty);
}

}  // namespace vcl::win32
