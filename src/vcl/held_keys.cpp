#include "vcl/held_keys.h"

namespace vcl {

HeldKeys::HeldKeys(const std::vector<int>& downAtOpen) : held_(downAtOpen.begin(), downAtOpen.end()) {}

bool HeldKeys::Press(int key, bool flaggedRepeat) {
  if (held_.contains(key)) return true;
  // The repeat of a press this window never saw: the key was down before.
  if (flaggedRepeat) {
    if (!pressed_.contains(key)) held_.insert(key);
    return true;
  }
  // A second press without a release is the key held in the window.
  return !pressed_.insert(key).second;
}

bool HeldKeys::Release(int key) {
  if (held_.erase(key)) return true;
  return !pressed_.erase(key);
}

}  // namespace vcl
