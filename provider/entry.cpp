// Library entry: attach publishes both tables, detach withdraws them.
#include "provider/provider.h"

BOOL KEV_CALL DllMain(HINSTANCE, DWORD reason, LPVOID) {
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
    QOT_unregister_interface(g_provider.handle, nullptr, 0, nullptr);
  }
  return 1;
}
