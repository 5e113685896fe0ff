/*
 * Turns an engine copy step into a printable name for test reports. The call log's summary in the
 * support code builds its list of engine calls from these names, so each listed case spells its
 * enumerator exactly.
 */
#pragma once

#include <string>

#include "os/os.h"

// The engine's steps by name; a step added later still shows by number.
inline std::string StepName(os::CopyStep s) {
  switch (s) {
    case os::CopyStep::OpenSource: return "OpenSource";
    case os::CopyStep::LeaseSource: return "LeaseSource";
    case os::CopyStep::OpenDestination: return "OpenDestination";
    case os::CopyStep::RemoveLeftover: return "RemoveLeftover";
    case os::CopyStep::CheckRoom: return "CheckRoom";
    case os::CopyStep::CreateTemp: return "CreateTemp";
    case os::CopyStep::LockTemp: return "LockTemp";
    case os::CopyStep::SystemCopy: return "SystemCopy";
    case os::CopyStep::Read: return "Read";
    case os::CopyStep::Write: return "Write";
    case os::CopyStep::SetTimes: return "SetTimes";
    case os::CopyStep::KeepPermissions: return "KeepPermissions";
    case os::CopyStep::Flush: return "Flush";
    case os::CopyStep::ReadBack: return "ReadBack";
    case os::CopyStep::CheckSource: return "CheckSource";
    case os::CopyStep::LockDestination: return "LockDestination";
    case os::CopyStep::UnmarkTemp: return "UnmarkTemp";
    case os::CopyStep::MarkTemp: return "MarkTemp";
    case os::CopyStep::Replace: return "Replace";
    case os::CopyStep::FlushRename: return "FlushRename";
    case os::CopyStep::CloseTemp: return "CloseTemp";
    case os::CopyStep::SyncFolder: return "SyncFolder";
    case os::CopyStep::RemoveTemp: return "RemoveTemp";
    case os::CopyStep::KeepOld: return "KeepOld";
    case os::CopyStep::MoveToTrash: return "MoveToTrash";
    // A value with no case here prints as "step " followed by its integer value, so the summary
    // still shows every recorded call.
    default: return "step " + std::to_string(static_cast<int>(s));
  }
}
