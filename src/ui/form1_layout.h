#pragma once

#include "vcl/forms.h"

namespace ui {

// The main window as designed: position, size, caption, font and its
// controls in creation order, with their texts and tab order.
const vcl::FormSpec& Form1Spec();

}  // namespace ui
