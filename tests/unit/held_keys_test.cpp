#include "vcl/held_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kEnter = 13, kSpace = 32;

// One key event fed to the window: a press (flagged as a repeat or not) or a
// release, and whether the window is to ignore it.
struct Event {
  enum Type { Press, Repeat, Release } type;
  int key;
  bool ignored;
};

std::string Name(const Event& e) {
  const char* type = e.type == Event::Press ? "press" : e.type == Event::Repeat ? "repeat" : "release";
  return std::string(type) + " " + std::to_string(e.key);
}

TEST(HeldKeys, AKeyDownBeforeTheWindowOpenedAnswersNothingUntilReleased) {
  const struct {
    const char* name;
    std::vector<int> downAtOpen;
    std::vector<Event> events;
  } cases[] = {
      {"a fresh press answers", {}, {{Event::Press, kEnter, false}, {Event::Release, kEnter, false}}},
      {"a stream of presses without a release, then a fresh press",
       {kEnter},
       {{Event::Press, kEnter, true},
        {Event::Press, kEnter, true},
        {Event::Press, kEnter, true},
        {Event::Release, kEnter, true},
        {Event::Press, kEnter, false},
        {Event::Release, kEnter, false}}},
      {"flagged repeats of a held key, then a fresh press",
       {kEnter},
       {{Event::Repeat, kEnter, true},
        {Event::Repeat, kEnter, true},
        {Event::Release, kEnter, true},
        {Event::Press, kEnter, false}}},
      {"repeats and presses mixed",
       {kSpace},
       {{Event::Repeat, kSpace, true},
        {Event::Press, kSpace, true},
        {Event::Repeat, kSpace, true},
        {Event::Press, kSpace, true},
        {Event::Release, kSpace, true},
        {Event::Press, kSpace, false}}},
      {"a held key does not stop another", {kEnter}, {{Event::Press, kSpace, false}, {Event::Press, kEnter, true}}},
      // Not known to be down at the opening, but its repeat tells it was.
      {"a repeat of a press the window never saw",
       {},
       {{Event::Repeat, kEnter, true},
        {Event::Press, kEnter, true},
        {Event::Release, kEnter, true},
        {Event::Press, kEnter, false}}},
      {"a key pressed in the window answers once",
       {},
       {{Event::Press, kEnter, false},
        {Event::Repeat, kEnter, true},
        {Event::Press, kEnter, true},
        {Event::Release, kEnter, false},
        {Event::Press, kEnter, false}}},
      {"a release of a press the window never saw",
       {},
       {{Event::Release, kSpace, true}, {Event::Press, kSpace, false}}},
      {"two keys held, released one at a time",
       {kEnter, kSpace},
       {{Event::Press, kEnter, true},
        {Event::Release, kEnter, true},
        {Event::Press, kSpace, true},
        {Event::Press, kEnter, false},
        {Event::Release, kSpace, true},
        {Event::Press, kSpace, false}}},
  };
  for (const auto& c : cases) {
    vcl::HeldKeys keys(c.downAtOpen);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      const bool ignored = e.type == Event::Release ? keys.Release(e.key) : keys.Press(e.key, e.type == Event::Repeat);
      EXPECT_EQ(ignored, e.ignored) << c.name << ", event " << i << ": " << Name(e);
    }
  }
}

}  // namespace
