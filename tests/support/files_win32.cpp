#include <windows.h>

#include <string>

#include "files.h"

namespace testing_support {

HeldOpen::HeldOpen(const std::filesystem::path& p) {
  const HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  handle_ = reinterpret_cast<std::intptr_t>(h);
  ok_ = h != INVALID_HANDLE_VALUE;
}

HeldOpen::~HeldOpen() {
  if (ok_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

struct OtherProgram::Native {
  PROCESS_INFORMATION process{};
};

namespace {

std::wstring ProgramFolder() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L"\\/") + 1);
}

const wchar_t* Mode(OtherProgram::What what) {
  switch (what) {
    case OtherProgram::OpenForReading: return L"read";
    case OtherProgram::OpenForWriting: return L"write";
    case OtherProgram::OpenSharingEverything: return L"share-all";
    case OtherProgram::MapWritableAndWrite: return L"map";
  }
  return L"";
}

}  // namespace

OtherProgram::OtherProgram(const std::filesystem::path& file, What what, std::chrono::milliseconds hold)
    : native_(std::make_unique<Native>()) {
  std::wstring commandLine =
      L"\"" + ProgramFolder() + L"file_holder.exe\" " + Mode(what) + L" \"" + file.wstring() + L"\"";
  if (hold.count() > 0) commandLine += L" " + std::to_wstring(hold.count());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &si, &native_->process);
  CloseHandle(writeEnd);
  std::string said;
  if (started) {
    // One line, or the end of the output if it died first.
    char c = 0;
    DWORD got = 0;
    while (::ReadFile(readEnd, &c, 1, &got, nullptr) && got == 1 && c != '\n') said += c;
  }
  CloseHandle(readEnd);
  ok_ = said == "ready";
}

OtherProgram::~OtherProgram() {
  if (!native_->process.hProcess) return;
  TerminateProcess(native_->process.hProcess, 1);
  WaitForSingleObject(native_->process.hProcess, 10000);
  CloseHandle(native_->process.hThread);
  CloseHandle(native_->process.hProcess);
}

bool CorruptTemporary(os::NativeFile temporary, std::uint64_t at, char flip) {
  if (temporary == os::kNoFile) return false;
  const auto h = reinterpret_cast<HANDLE>(temporary);
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  char byte = 0;
  DWORD got = 0, wrote = 0;
  if (!::ReadFile(h, &byte, 1, &got, &where) || got != 1) return false;
  byte = static_cast<char>(byte ^ flip);
  return ::WriteFile(h, &byte, 1, &wrote, &where) && wrote == 1 && FlushFileBuffers(h);
}

bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsLink(const std::filesystem::path& p) {
  const DWORD attributes = GetFileAttributesW(p.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace testing_support
