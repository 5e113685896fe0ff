#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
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

// A font whose "0" and line are 3 pixels taller than its character height,
// as the designed face is (13 and 16), and whose characters are as wide as
// they are high (Label2's text then takes its designed 156 pixels).
class ProportionalFont : public vcl::FontMeasure {
 public:
  explicit ProportionalFont(int fontHeight) : height_(-fontHeight) {}
  int ZeroHeight() const override { return height_ + 3; }
  int LineHeight() const override { return height_ + 3; }
  vcl::Extent TextSize(const std::string& text) const override {
    const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return {static_cast<int>(characters) * height_, height_ + 3};
  }

 private:
  int height_;
};

// The main window laid out at each density: what it opens with there, and
// what it lays itself out to when it moves to a monitor of that density.
TEST(MainWindowLayout, AtEachDensity) {
  const vcl::FormSpec& form = ui::Form1Spec();
  struct Case {
    int dpi;
    int fontHeight, zero;
    vcl::Extent client;
    int button1[4];  // left, top, width, height
    int edit1[4];    // its height the line's and 8
    int label2[4];   // its size its text's
  };
  // Label2's text is 12 characters.
  for (const Case& c : {Case{96, -13, 16, {391, 110}, {304, 24, 75, 25}, {8, 24, 257, 24}, {8, 56, 156, 16}},
                        Case{120, -16, 19, {464, 131}, {361, 29, 89, 30}, {10, 29, 305, 27}, {10, 67, 192, 19}},
                        Case{144, -20, 23, {562, 158}, {437, 35, 108, 36}, {12, 35, 369, 31}, {12, 81, 240, 23}},
                        Case{192, -26, 29, {709, 199}, {551, 44, 136, 45}, {15, 44, 466, 37}, {15, 102, 312, 29}}}) {
    SCOPED_TRACE(c.dpi);
    const int fontHeight = vcl::ScaledFontHeight(form.fontHeight, form.pixelsPerInch, c.dpi);
    ASSERT_EQ(fontHeight, c.fontHeight);
    const vcl::FormLayout layout = vcl::LayOut(form, ProportionalFont(fontHeight));
    EXPECT_EQ(layout.textHeight, c.zero);
    EXPECT_EQ(std::tie(layout.client.width, layout.client.height), std::tie(c.client.width, c.client.height));
    ASSERT_EQ(layout.controls.size(), form.controls.size());
    const auto at = [&](std::string_view name) {
      for (const auto& placed : layout.controls) {
        if (std::string_view(placed.name) == name) return std::array{placed.left, placed.top, placed.width, placed.height};
      }
      ADD_FAILURE() << "no " << name;
      return std::array{0, 0, 0, 0};
    };
    EXPECT_EQ(at("Button1"), std::to_array(c.button1));
    EXPECT_EQ(at("Edit1"), std::to_array(c.edit1));
    EXPECT_EQ(at("Label2"), std::to_array(c.label2));
    // Label1 keeps its box, scaled: its text is clipped to it.
    const auto label1 = vcl::ScaledControl(form.controls[1], form.textHeight, c.zero);
    EXPECT_EQ(at("Label1"), (std::array{label1.left, label1.top, label1.width, label1.height}));
    // Everything shows in the client area it opens with.
    EXPECT_LE(layout.extent.width, layout.client.width);
    EXPECT_LE(layout.extent.height, layout.client.height);
    // The names, kinds, texts and tab order stay the table's.
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
      EXPECT_STREQ(layout.controls[i].name, form.controls[i].name);
      EXPECT_EQ(layout.controls[i].tabOrder, form.controls[i].tabOrder);
      EXPECT_STREQ(layout.controls[i].text, form.controls[i].text);
    }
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
