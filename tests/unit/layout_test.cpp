#include <gtest/gtest.h>

#include <tuple>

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

TEST(MainWindowLayout, ScrollExtentIsThatOfTheControls) {
  const auto extent = vcl::ControlExtent(ui::Form1Spec().controls);
  EXPECT_EQ(extent.width, 379);
  EXPECT_EQ(extent.height, 105);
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
