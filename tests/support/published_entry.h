// A published entry found by name, as a host finds it: the function the provider's
// table holds (its recording wrapper), for tests and benchmarks that call through it.
#pragma once

#include <cstring>

#include "platform/host_api.h"
#include "provider/provider.h"

// The entry published under `name` in either table, or null.
template <class Fn>
Fn published_entry(const char* name) {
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
