#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <tuple>
#include <utility>

#include "ui/form1_layout.h"
#include "vcl/forms.h"

namespace {

TEST(Scaling, FontHeightFollowsScreenDensity) {
  for (auto [ppi, height] : {std::pair{96, -13}, {120, -16}, {144, -20}, {192, -26}}) {
    EXPECT_EQ(vcl::ScaledFontHeight(-13, 96, ppi), height) << ppi;
  }
}

TEST(Scaling, ControlsFollowMeasuredTextHeightOnlyWhenItDiffers) {
  const vcl::ControlSpec button{"Button1", vcl::ControlKind::Button, 304, 24, 75, 25, "x", 1, false};
  const auto same = vcl::ScaledControl(button, 16, 16);
  EXPECT_EQ(std::tie(same.left, same.top, same.width, same.height), std::make_tuple(304, 24, 75, 25));
  const auto larger = vcl::ScaledControl(button, 16, 20);  // 120 dpi
  EXPECT_EQ(std::tie(larger.left, larger.top, larger.width, larger.height), std::make_tuple(380, 30, 94, 31));
  const auto smaller = vcl::ScaledControl(button, 16, 15);
  EXPECT_EQ(std::tie(smaller.left, smaller.top, smaller.width, smaller.height), std::make_tuple(285, 23, 70, 23));
}

// What a screen reader calls the controls: each text box its label's text
// (the labels are painted), the browse buttons more than ">>>", the push
// buttons their own text.
TEST(MainWindowLayout, AccessibleNames) {
  const vcl::FormSpec& form = ui::Form1Spec();
  const std::pair<const char*, const char*> expected[] = {
      {"Edit1", "选择数据库文件存放路径："}, {"Edit2", "选择数据库文件所在路径："}, {"SpeedButton1", "浏览…"},
      {"SpeedButton2", "浏览…"}, {"Button1", ""}, {"Button2", ""}, {"Label1", ""}, {"Label2", ""},
  };
  ASSERT_EQ(form.controls.size(), std::size(expected));
  for (const auto& [name, accessible] : expected) {
    const auto c = std::find_if(form.controls.begin(), form.controls.end(),
                                [&](const vcl::ControlSpec& s) { return std::string_view(s.name) == name; });
    ASSERT_NE(c, form.controls.end()) << name;
    EXPECT_EQ(vcl::AccessibleName(form, *c), accessible) << name;
  }
  // A label the table does not have names nothing.
  const vcl::ControlSpec orphan{"Edit9", vcl::ControlKind::Edit, 0, 0, 10, 10, "", 0, false, "Label9"};
  EXPECT_EQ(vcl::AccessibleName(form, orphan), "");
}

TEST(MainWindowLayout, ScrollExtentIsThatOfTheControls) {
  const auto extent = vcl::ControlExtent(ui::Form1Spec().controls);
  EXPECT_EQ(extent.width, 379);
  EXPECT_EQ(extent.height, 105);
}

TEST(Scaling, OpeningClientGrowsWithTheControlsButNeverShrinks) {
  const vcl::FormSpec form{"F", 192, 114, 391, 110, "MS Sans Serif", -13, 96, 16, {}};
  struct Case {
    int measured;
    int width, height;
  };
  for (const Case& c : {Case{16, 391, 110},   // as designed
                        Case{20, 489, 138},   // 120 dpi: 488.75 and 137.5 round up
                        Case{24, 587, 165},   // 144 dpi
                        Case{17, 415, 117},   // a face a little taller than designed
                        Case{15, 391, 110},   // smaller text: the designed area stays
                        Case{8, 391, 110},
                        Case{0, 391, 110}}) {  // nothing measured
    const vcl::Extent client = vcl::OpeningClientSize(form, c.measured);
    EXPECT_EQ(std::tie(client.width, client.height), std::tie(c.width, c.height)) << "measured " << c.measured;
  }
  vcl::FormSpec undesigned = form;
  undesigned.textHeight = 0;  // no designed height: nothing to scale by
  const vcl::Extent client = vcl::OpeningClientSize(undesigned, 20);
  EXPECT_EQ(std::tie(client.width, client.height), std::make_tuple(391, 110));
}

TEST(MainWindowLayout, OpensWithTheDesignedClientArea) {
  // What 399x137 leaves inside the classic frame: 4-pixel borders, 19-pixel caption.
  const vcl::Extent client = vcl::OpeningClientSize(ui::Form1Spec(), ui::Form1Spec().textHeight);
  EXPECT_EQ(std::tie(client.width, client.height), std::make_tuple(399 - 2 * 4, 137 - 2 * 4 - 19));
}

// Whatever the text height, the scaled controls fit the client area the
// window opens with: no scroll bars at opening.
TEST(MainWindowLayout, ScaledControlsFitTheOpeningClient) {
  const vcl::FormSpec& form = ui::Form1Spec();
  for (int measured = 8; measured <= 64; ++measured) {
    std::vector<vcl::ControlSpec> scaled;
    for (const auto& c : form.controls) scaled.push_back(vcl::ScaledControl(c, form.textHeight, measured));
    const vcl::Extent extent = vcl::ControlExtent(scaled);
    const vcl::Extent client = vcl::OpeningClientSize(form, measured);
    EXPECT_LE(extent.width, client.width) << "measured " << measured;
    EXPECT_LE(extent.height, client.height) << "measured " << measured;
  }
}

TEST(MainWindowLayout, NoTwoControlsOverlapAndTabOrderIsAPermutation) {
  const auto controls = ui::Form1Spec().controls;
  std::vector<int> tabs;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const auto& a = controls[i];
    if (a.tabOrder != vcl::kNoTabStop) tabs.push_back(a.tabOrder);
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      const auto& b = controls[j];
      const bool apart = a.left + a.width <= b.left || b.left + b.width <= a.left || a.top + a.height <= b.top ||
                         b.top + b.height <= a.top;
      EXPECT_TRUE(apart) << a.name << " overlaps " << b.name;
    }
  }
  std::sort(tabs.begin(), tabs.end());
  EXPECT_EQ(tabs, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
