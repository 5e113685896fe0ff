#pragma once

#include <set>
#include <vector>

namespace vcl {

// What a window that has just opened (a box, a dialog, or the form again
// once a box has gone) must not answer: a key that was down before it opened
// answers nothing there until that key has been released, however its
// further presses come. Keyboards, remote desktops and X servers deliver a
// held key as auto-repeats, flagged as such or not, or as press after press
// with no release between them. A fresh press after a release answers as
// usual; so does a key first pressed in the window, once.
//
// Keys are the toolkit's codes; each toolkit feeds its own.
class HeldKeys {
 public:
  // The keys that are down as the window opens.
  explicit HeldKeys(const std::vector<int>& downAtOpen = {});

  // A press of key: true where the window must ignore it.
  bool Press(int key, bool flaggedRepeat);
  // A release of key: true where the window must ignore it, the end of a
  // press it never answered.
  bool Release(int key);
  // Whether key has been down since before the window opened.
  bool Holds(int key) const { return held_.contains(key); }

 private:
  std::set<int> held_;     // down since before the window opened
  std::set<int> pressed_;  // pressed in the window, not yet released
};

}  // namespace vcl
