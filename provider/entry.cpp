// Library entry: attach publishes both tables, detach withdraws them.
#include "provider/provider.h"
#include "trace/recorder.h"

BOOL KEV_CALL DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == 1) {  // process attach
    // The host reads the tables during registration, so they live only for the call.
    InterfaceEntry audio[kAudioTableRows];
    InterfaceEntry sample[kSampleTableRows];
    build_audio_table(audio);
    build_sample_table(sample);
    g_provider.handle = QOT_provider_library_handle();
    QOT_register_interface(g_provider.handle, kAudioInterfaceName, kAudioTableRows, audio);
    QOT_register_interface(g_provider.handle, kSampleInterfaceName, kSampleTableRows, sample);
  } else if (reason == 0) {  // process detach
    // Unloaded by the application (reserved null): no callback of this library may
    // run once its code is gone. At process exit (reserved set) the other threads,
    // the host's timer thread among them, are already gone and may have left the
    // host mutex held: nothing is stopped or waited for.
    if (reserved == nullptr) shut_down_for_unload();
    trace::record_unload(reserved != nullptr);
    QOT_unregister_interface(g_provider.handle, nullptr, 0, nullptr);
  }
  return 1;
}
