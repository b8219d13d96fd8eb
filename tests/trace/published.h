// The provider's entries as the host finds them: through the published tables, so
// that every call goes through its recording wrapper.
#pragma once

#include <cstring>

#include "provider/provider.h"

// The entry published under `name` in either table, or null.
template <class Fn>
Fn published(const char* name) {
  InterfaceEntry audio[kAudioTableRows];
  InterfaceEntry sample[kSampleTableRows];
  build_audio_table(audio);
  build_sample_table(sample);
  for (const InterfaceEntry& e : audio)
    if (std::strcmp(e.name, name) == 0) return reinterpret_cast<Fn>(e.token);
  for (const InterfaceEntry& e : sample)
    if (std::strcmp(e.name, name) == 0) return reinterpret_cast<Fn>(e.token);
  return nullptr;
}
