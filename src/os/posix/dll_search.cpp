#include "os/dll_search.h"

namespace os {

// The dynamic linker never looks in the program's folder unless told to.
void LoadSystemDllsOnly() {}

}  // namespace os
