// The image's load configuration. GNU ld does not point the header's load
// configuration entry at it; tools/set-load-config does that after the link,
// finding the structure by its section.
#include <windows.h>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY LoadConfig() {
  IMAGE_LOAD_CONFIG_DIRECTORY config{};
  config.Size = sizeof config;
  // DependentLoadFlags: the program's imports, and those of the system DLLs
  // it loads at start, from the system's folder only (Windows 10 1607 and
  // later). A DLL planted beside the program is never taken.
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return config;
}

}  // namespace

extern "C" __attribute__((used, section(".lcfg"))) const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = LoadConfig();
