// The toolkit-independent half of the layer.
#include "vcl/forms.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "os/os.h"

namespace vcl {
TControl::TControl(const ControlSpec& design, std::unique_ptr<Peer> peer)
    : name_(design.name), kind_(design.kind), peer_(std::move(peer)) {}

std::unique_ptr<TControl> MakeControl(const ControlSpec& design, std::unique_ptr<TControl::Peer> peer) {
  switch (design.kind) {
    case ControlKind::Edit:
      return std::make_unique<TEdit>(design, std::move(peer));
    case ControlKind::Button:
      return std::make_unique<TButton>(design, std::move(peer));
    case ControlKind::SpeedButton:
      return std::make_unique<TSpeedButton>(design, std::move(peer));
    case ControlKind::Label:
      return std::make_unique<TLabel>(design, std::move(peer));
  }
  throw std::invalid_argument("unknown control kind");
}

TControl& TForm::Control(std::string_view name) const {
  for (const auto& control : controls_) {
    if (control->Name() == name) return *control;
  }
  throw std::out_of_range("no control " + std::string(name));
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  TForm& ref = *form;
  forms_.push_back(std::move(form));
  if (ref.OnCreate) HandleEvent([&] { ref.OnCreate(ref); });
}

void TApplication::DestroyForms() {
  while (!forms_.empty()) forms_.pop_back();
}

void TApplication::HandleEvent(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException("Unknown error");
  }
}

}  // namespace vcl
