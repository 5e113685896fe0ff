#include "ui/form1_layout.h"

#include <array>

namespace ui {
namespace {

using vcl::ControlKind;
using vcl::ControlSpec;
using vcl::kNoTabStop;

// The labels are painted, so the table says which one names each text box;
// ">>>" says nothing to a screen reader.
constexpr std::array<ControlSpec, 8> kControls{{
    // name           kind                      left top  w    h   text                       tab         autoSize
    {"SpeedButton1", ControlKind::SpeedButton, 272, 24, 23, 22, ">>>", kNoTabStop, false, nullptr, "浏览…"},
    {"Label1", ControlKind::Label, 8, 8, 177, 13, "选择数据库文件存放路径：", kNoTabStop, false},
    {"SpeedButton2", ControlKind::SpeedButton, 272, 80, 23, 22, ">>>", kNoTabStop, false, nullptr, "浏览…"},
    {"Label2", ControlKind::Label, 8, 56, 156, 16, "选择数据库文件所在路径：", kNoTabStop, true},
    {"Edit1", ControlKind::Edit, 8, 24, 257, 24, "", 0, true, "Label1"},
    {"Button1", ControlKind::Button, 304, 24, 75, 25, "确定保存", 1, false},
    {"Button2", ControlKind::Button, 304, 80, 75, 25, "恢复档案", 2, false},
    {"Edit2", ControlKind::Edit, 8, 80, 257, 24, "", 3, true, "Label2"},
}};

// 391x110 is the client of the designed 399x137 inside the classic frame.
constexpr vcl::FormSpec kForm1{
    "Form1", 192, 114, 391, 110, "MS Sans Serif", -13, 96, 16, kControls,
};

}  // namespace

const vcl::FormSpec& Form1Spec() { return kForm1; }

}  // namespace ui
