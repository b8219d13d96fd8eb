// On ELF systems the shared object's load and unload call the library entry, as
// the Windows loader calls DllMain.
//
// The destructor runs both at dlclose and at exit(). Both are passed on as an
// unload by the application: at exit() the host's timer thread and the other
// threads still run (unlike at a Windows process exit), so the timers can be
// stopped and waited for, and must be, since a tick may still be under way.
#include "provider/provider.h"

namespace {
__attribute__((constructor)) void on_load() { DllMain(nullptr, 1, nullptr); }
__attribute__((destructor)) void on_unload() { DllMain(nullptr, 0, nullptr); }
}  // namespace
