#include "os/copy_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "os/volume.h"

namespace os {
namespace copy {

std::string TempSuffix(const std::array<std::uint8_t, 8>& r) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", r[0], r[1], r[2], r[3], r[4], r[5],
                r[6], r[7]);
  return suffix;
}

namespace {

template <class String>
bool IsTempName(const String& name, const String& destinationName, bool (*sameName)(const String&, const String&)) {
  if (name.size() != destinationName.size() + kTempSuffixLength ||
      !sameName(name.substr(0, destinationName.size()), destinationName)) {
    return false;
  }
  const String suffix = name.substr(destinationName.size());
  if (suffix.front() != '.' || suffix[suffix.size() - 4] != '.' || suffix[suffix.size() - 3] != 't' ||
      suffix[suffix.size() - 2] != 'm' || suffix[suffix.size() - 1] != 'p') {
    return false;
  }
  for (std::size_t i = 1; i <= 16; ++i) {
    const auto c = suffix[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool IsTempNameOf(const std::string& name, const std::string& destinationName,
                  bool (*sameName)(const std::string&, const std::string&)) {
  return IsTempName(name, destinationName, sameName);
}
bool IsTempNameOf(const std::wstring& name, const std::wstring& destinationName,
                  bool (*sameName)(const std::wstring&, const std::wstring&)) {
  return IsTempName(name, destinationName, sameName);
}

bool TryFreshNames(const std::function<bool(const std::string& suffix)>& make) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (!RandomBytes(random)) return false;
    if (make(TempSuffix(random))) return true;
    if (!NameTaken(LastError())) return false;
  }
  return false;
}

Found CompareBlock(const void* disk, std::size_t fromDisk, const void* source, std::size_t fromSource,
                   std::size_t want) {
  if (fromSource != want) return Found::SourceShort;
  if (fromDisk != want || std::memcmp(disk, source, want) != 0) return Found::Differs;
  return Found::Same;
}

std::string KeptName(const std::string& keepAs, int n) {
  if (n <= 1) return keepAs;
  const std::size_t dot = keepAs.rfind('.');
  const std::size_t stem = dot == std::string::npos || dot == 0 ? keepAs.size() : dot;
  return keepAs.substr(0, stem) + " (" + std::to_string(n) + ")" + keepAs.substr(stem);
}

std::string PlainName(const std::string& keepAs) {
  std::string plain;
  for (const char c : keepAs) {
    const bool kept = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
    if (kept) {
      if (c == '.' && !plain.empty() && plain.back() == '-') plain.pop_back();
      plain += c;
    } else if (!plain.empty() && plain.back() != '-' && plain.back() != '.') {
      plain += '-';
    }
  }
  return plain;
}

bool ReadBackDiffers(bool sourceChanged, CopyStep changedAt, Outcome& out) {
  if (sourceChanged) return out.Refuse(changedAt, Refusal::SourceChanged);
  return out.Refuse(CopyStep::ReadBack, Refusal::ReadBackMismatch);
}

void ChunkSizer::Took(std::uint64_t bytes, std::chrono::steady_clock::duration took) {
  if (bytes == 0) return;  // nothing reached the disk yet: nothing learnt
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  const std::uint64_t aim = std::chrono::duration_cast<std::chrono::nanoseconds>(kAim).count();
  // At most twice the chunk before: one quick answer (a device's own cache
  // taking the first megabytes) must not make the next chunk seconds long.
  std::uint64_t next = std::uint64_t{next_} * 2;
  if (ns > 0) next = std::min<std::uint64_t>(next, static_cast<std::uint64_t>(static_cast<double>(bytes) * aim / ns));
  next = std::clamp<std::uint64_t>(next, kMin, kMax);
  next_ = static_cast<std::size_t>(next / kMin * kMin);  // whole MiB: any sector size divides it
}

namespace {

using Report = std::function<bool(std::uint64_t done, std::uint64_t total, CopyPhase phase, CopyStep step)>;

// The source into the temporary, a chunk at a time, each sized by how long
// the chunks before took to reach the disk, a report after each.
bool WriteData(Files& f, std::uint64_t size, const Report& report, Written& w, Outcome& out) {
  if (!report(0, size, CopyPhase::Writing, CopyStep::Write)) return false;
  ChunkSizer sizer;
  while (!w.end) {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t onDisk = w.onDisk;
    if (!ReadAndWriteChunk(f, sizer.Next(), w, out)) return false;
    sizer.Took(w.onDisk - onDisk, std::chrono::steady_clock::now() - start);
    if (!report(w.done, size, CopyPhase::Writing, w.step)) return false;
  }
  return true;
}

}  // namespace
}  // namespace copy

CopyResult CopyFileReplacing(const std::string& source, const std::string& target, const FaultHook& fault,
                             const Progress& progress, Destination kind, const std::string& keepAs) {
  using namespace copy;
  Outcome out;
  // What the user was shown last, shown again while a step waits on other
  // programs, so that 取消 is heard there too.
  struct Shown {
    std::uint64_t done = 0, total = 0;
    CopyPhase phase = CopyPhase::Writing;
  } shown;
  const StillWanted stillWanted = [&] { return !progress || progress(shown.done, shown.total, shown.phase); };
  const StillWanted whileHeld = [&] { return !progress || progress(shown.done, shown.total, CopyPhase::Waiting); };
  const FilesPtr files = NewFiles(fault, kind, stillWanted, whileHeld);
  Files& f = *files;

  // What is looked at after every chunk, in every phase: whether someone has
  // opened the source for writing, and the user's cancel.
  const Report report = [&](std::uint64_t done, std::uint64_t total, CopyPhase phase, CopyStep step) {
    shown = {done, total, phase};
    if (SourceWritten(f)) return out.Refuse(CopyStep::CheckSource, Refusal::SourceChanged);
    if (progress && !progress(done, total, phase)) return out.Refuse(step, Refusal::Cancelled);
    return true;
  };
  const Watch readBack = [&](std::uint64_t done, std::uint64_t total) {
    return report(done, total, CopyPhase::Verifying, CopyStep::ReadBack);
  };

  std::uint64_t size = 0;
  if (!OpenSource(f, source, size, out)) return out.result;
  shown.total = size;
  if (!LeaseSource(f, out)) return out.result;
  // A backup replaces what has the name, a link included; the live file is
  // followed into its target, and only it is locked against other programs.
  const bool live = kind == Destination::Live;
  bool replacing = false;  // a regular file is there, whose attributes the new one takes
  if (!ResolveDestination(f, target, live, out) || !OpenDestination(f, replacing, out)) return out.result;
  // A live file in use, room and size before the first byte: each is said at
  // once, not after gigabytes.
  if (live && replacing && !ProbeLockDestination(f, out)) return out.result;
  RemoveLeftovers(f);
  // The file replaced, kept beside it: on a volume without hard links a
  // copy, whose room counts with the new file's.
  const bool keeping = replacing && !keepAs.empty();
  const Room room = CheckRoom(DestinationFolder(f), size, fault, keeping ? ReplacedSize(f) : 0);
  if (!room.result) return room.result;
  if (!CreateAndLockTemp(f, out) || (room.volume.keepsValidLength && !WriteSize(f, out))) return out.result;

  Written written;
  if (!WriteData(f, size, report, written, out)) return out.result;
  if (!SetTimes(f, out) || (replacing && !KeepPermissions(f, out)) || !Flush(f, out)) return out.result;
  if (!ReadBack(f, readBack, out)) return out.result;
  shown = {written.done, written.done, CopyPhase::Verifying};
  if (!CheckSource(f, out)) return out.result;
  if (live && replacing && !LockDestination(f, out)) return out.result;
  if (keeping && !KeepOld(f, keepAs, room.volume.hardLinks, out)) return out.result;

  // The last look before the rename: a cancel, or an open of either file,
  // that came after the last chunk still stops the copy.
  if (progress && !progress(written.done, written.done, CopyPhase::Verifying)) {
    out.Refuse(CopyStep::Replace, Refusal::Cancelled);
    return out.result;
  }
  if (!NothingOpenedMeanwhile(f, out) || !Replace(f, out)) return out.result;

  // Nothing past the rename may tell the copy as failed, not even memory
  // that ran out: the new file is there. The user is told so first, as a
  // cancel can no longer act; that telling cannot fail the copy either.
  shown.phase = CopyPhase::Replaced;
  try {
    if (progress) progress(written.done, written.done, CopyPhase::Replaced);
  } catch (const std::exception&) {
  }
  try {
    MakeReplaceDurable(f, out);
    if (keeping) out.result.kept = KeptPath(f);
  } catch (const std::bad_alloc&) {
    out.FailReplaced(kLastStep, kOutOfMemory);
  }
  return out.result;
}

}  // namespace os
