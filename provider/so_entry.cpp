// On ELF systems the shared object's load and unload call the library entry, as
// the Windows loader calls DllMain.
#include "provider/provider.h"

namespace {
__attribute__((constructor)) void on_load() { DllMain(nullptr, 1, nullptr); }
__attribute__((destructor)) void on_unload() { DllMain(nullptr, 0, nullptr); }
}  // namespace
