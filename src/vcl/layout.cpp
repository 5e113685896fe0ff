// Placement rules of the layer: no toolkit needed.
#include <algorithm>

#include "vcl/forms.h"

namespace vcl {
namespace {

// Rounds like the system's MulDiv: a * b / c to the nearest integer.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

}  // namespace

int ScaledFontHeight(int designHeight, int designPpi, int screenPpi) {
  return designPpi == screenPpi ? designHeight : MulDiv(designHeight, screenPpi, designPpi);
}

ControlSpec ScaledControl(const ControlSpec& control, int designTextHeight, int measuredTextHeight) {
  if (designTextHeight <= 0 || designTextHeight == measuredTextHeight) return control;
  ControlSpec scaled = control;
  scaled.left = MulDiv(control.left, measuredTextHeight, designTextHeight);
  scaled.top = MulDiv(control.top, measuredTextHeight, designTextHeight);
  scaled.width = MulDiv(control.width, measuredTextHeight, designTextHeight);
  scaled.height = MulDiv(control.height, measuredTextHeight, designTextHeight);
  return scaled;
}

Extent ControlExtent(std::span<const ControlSpec> controls) {
  Extent extent{0, 0};
  for (const ControlSpec& c : controls) {
    extent.width = std::max(extent.width, c.left + c.width);
    extent.height = std::max(extent.height, c.top + c.height);
  }
  return extent;
}

Extent OpeningClientSize(const FormSpec& form, int measuredTextHeight) {
  if (form.textHeight <= 0 || measuredTextHeight <= form.textHeight) return {form.clientWidth, form.clientHeight};
  return {MulDiv(form.clientWidth, measuredTextHeight, form.textHeight),
          MulDiv(form.clientHeight, measuredTextHeight, form.textHeight)};
}

FormLayout LayOut(const FormSpec& form, const FontMeasure& font) {
  FormLayout layout{font.ZeroHeight(), {}, {0, 0}, {0, 0}};
  for (const ControlSpec& c : form.controls) {
    ControlSpec placed = ScaledControl(c, form.textHeight, layout.textHeight);
    if (c.autoSize && c.kind == ControlKind::Edit) placed.height = font.LineHeight() + 8;
    if (c.autoSize && c.kind == ControlKind::Label) {
      const Extent text = font.TextSize(c.text);
      placed.width = text.width;
      placed.height = text.height;
    }
    layout.controls.push_back(placed);
  }
  layout.extent = ControlExtent(layout.controls);
  layout.client = OpeningClientSize(form, layout.textHeight);
  return layout;
}

std::string AccessibleName(const FormSpec& form, const ControlSpec& control) {
  if (control.labelledBy) {
    for (const ControlSpec& c : form.controls) {
      if (c.kind == ControlKind::Label && std::string_view(c.name) == control.labelledBy) return c.text;
    }
  }
  return control.accessibleName ? control.accessibleName : "";
}

}  // namespace vcl
