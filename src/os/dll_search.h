#pragma once

namespace os {

// From here on, a DLL loaded by name comes from the system's own folder only,
// never from the program's folder (which is the database's, often shared) nor
// the current one. Called first thing; a system without the means keeps its
// usual order.
void LoadSystemDllsOnly();

}  // namespace os
