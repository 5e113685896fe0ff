#pragma once

#include <windows.h>

#include <string>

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

// The destination's access rules and attributes, for the file that replaces
// it; where none is replaced, the source's attributes.
struct Permissions {
  LocalMemory descriptor;
  PACL dacl = nullptr;
  bool protectedDacl = false;
  DWORD attributes = 0;
  bool replaced = false;  // the attributes are those of the file replaced
};

// The attributes a new file takes from the one it replaces (or the source).
// Not the archive bit: a new file has it, as any file the system writes,
// or a backup tool that copies only changed files would skip it.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// How the new file is made, from `old`, the attributes of the file it
// replaces (`replaced`) or else of the source.
struct NewFileAttributes {
  // Made with the old file's encryption (CopyEncryption): EFS encrypts a
  // file only as it is made, and the attribute alone would encrypt it for
  // the calling user only.
  bool encrypt = false;
  // FSCTL_SET_COMPRESSION before the first byte, so that every byte is
  // written compressed.
  bool compress = false;
  // Set with the times: the kept ones and the archive bit.
  DWORD withTimes = FILE_ATTRIBUTE_ARCHIVE;
  bool operator==(const NewFileAttributes& o) const {
    return encrypt == o.encrypt && compress == o.compress && withTimes == o.withTimes;
  }
};
// Only a replaced file's encryption and compression carry over: the
// source's are its own disk's, not the destination's.
NewFileAttributes NewFileAttributesOf(DWORD old, bool replaced);

// Makes the new file `to` (CREATE_NEW) encrypted as `from` is: the same
// users, their certificates and the recovery agents. FALSE with the
// system's error where that cannot be done (EFS off, no key, a share
// without it, a system without the call).
BOOL CopyEncryption(const std::wstring& from, const std::wstring& to);

// Whether the open file is encrypted.
bool IsEncrypted(HANDLE h);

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
// attributes (NewFileAttributes::withTimes). Never read-only: the file could
// not be replaced by the next backup.
BOOL SetTimesAndAttributes(HANDLE h, const FILE_BASIC_INFO& source, DWORD attributes);

}  // namespace os::win32
