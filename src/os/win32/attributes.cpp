// Who may use a file on Windows: its access rules and the attributes that
// go with it, kept from the file a copy replaces.
#include "os/win32/attributes.h"

#include <aclapi.h>

namespace os::win32 {

NewFileAttributes NewFileAttributesOf(DWORD old, bool replaced) {
  NewFileAttributes made;
  made.withTimes = (old & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  if (!replaced) return made;
  // NTFS compresses no encrypted file.
  if (old & FILE_ATTRIBUTE_ENCRYPTED) {
    made.encrypt = true;
  } else if (old & FILE_ATTRIBUTE_COMPRESSED) {
    made.compress = true;
  }
  return made;
}

BOOL CopyEncryption(const std::wstring& from, const std::wstring& to) {
  // Looked up, not imported: a system whose advapi32 lacks it (Wine's) must
  // still start the program; such a copy fails as one that cannot be
  // encrypted.
  using Duplicate = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, DWORD, const LPSECURITY_ATTRIBUTES);
  const HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  const FARPROC found = advapi ? GetProcAddress(advapi, "DuplicateEncryptionInfoFile") : nullptr;
  if (!found) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
  }
  const auto duplicate = reinterpret_cast<Duplicate>(reinterpret_cast<void (*)()>(found));
  const DWORD err = duplicate(from.c_str(), to.c_str(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetLastError(err);
  return err == ERROR_SUCCESS;
}

bool IsEncrypted(HANDLE h) {
  FILE_BASIC_INFO basic{};
  return GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_ENCRYPTED);
}

void ReadPermissions(HANDLE h, DWORD attributes, Permissions& p) {
  p.attributes = attributes;
  p.replaced = true;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &p.dacl, nullptr,
                      p.descriptor.out()) != ERROR_SUCCESS) {
    p.dacl = nullptr;  // rules we may not read, we cannot keep either
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(p.descriptor.get(), &control, &revision)) {
    p.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
  }
}

BOOL ApplyAccessRules(HANDLE h, const Permissions& p) {
  if (!p.dacl) return TRUE;
  // Unprotected: the folder's inherited rules come again from the folder,
  // the file's own explicit ones from the old file.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (p.protectedDacl ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD err = SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, p.dacl, nullptr);
  SetLastError(err);
  return err == ERROR_SUCCESS;
}

bool RulesRefused(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER:
    case ERROR_INVALID_PRIMARY_GROUP:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_ACL:
    case ERROR_INVALID_SECURITY_DESCR:
    case ERROR_NONE_MAPPED:
      return true;
    default:
      return false;
  }
}

BOOL SetTimesAndAttributes(HANDLE h, const FILE_BASIC_INFO& source, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.LastWriteTime = source.LastWriteTime;
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace os::win32
