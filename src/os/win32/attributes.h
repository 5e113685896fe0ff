#pragma once

#include <windows.h>

namespace os::win32 {

// A security descriptor the system allocated for us.
class LocalMemory {
 public:
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (p_) LocalFree(p_);
  }
  PSECURITY_DESCRIPTOR* out() { return &p_; }
  PSECURITY_DESCRIPTOR get() const { return p_; }

 private:
  PSECURITY_DESCRIPTOR p_ = nullptr;
};

// The destination's access rules and attributes, for the file that replaces it.
struct Permissions {
  LocalMemory descriptor;
  PACL dacl = nullptr;
  bool protectedDacl = false;
  DWORD attributes = 0;
};

// The attributes a new file takes from the one it replaces (or the source).
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// What the open file `h` (with these attributes) lets whom do, into `p`;
// rules that cannot be read are left out.
void ReadPermissions(HANDLE h, DWORD attributes, Permissions& p);

// The old file's access rules onto the new one. A refusal (a share that
// cannot map them, a file system without them) leaves the folder's rules, as
// a refused WRITE_DAC does: the backup matters more than its rules.
BOOL ApplyAccessRules(HANDLE h, const Permissions& p);

// Whether a failure to set the rules is such a refusal, not a failed copy.
bool RulesRefused(DWORD error);

// The source's last write time, as the system's copy keeps it, and the
// attributes that matter: the replaced file's, or the source's for a new one.
// Never read-only: the file could not be replaced by the next backup.
BOOL SetTimesAndAttributes(HANDLE h, const FILE_BASIC_INFO& source, DWORD attributes);

}  // namespace os::win32
