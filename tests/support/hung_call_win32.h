#pragma once

// A call that hangs as a write to a share that has gone away does: a read of
// a pipe that nobody writes to until `ms` have passed (the network giving up
// at last). Only a cancel of the thread's pending I/O ends it sooner; returns
// what the read said (0, or the error).
#include <windows.h>

#include <thread>

inline int HangFor(DWORD ms) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return static_cast<int>(GetLastError());
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread giveUp([&] {
    if (WaitForSingleObject(stop, ms) == WAIT_TIMEOUT) {
      DWORD wrote = 0;
      ::WriteFile(writeEnd, "x", 1, &wrote, nullptr);
    }
  });
  char c = 0;
  DWORD got = 0;
  const DWORD error = ::ReadFile(readEnd, &c, 1, &got, nullptr) ? 0 : GetLastError();
  SetEvent(stop);
  giveUp.join();
  CloseHandle(stop);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
  return static_cast<int>(error);
}
