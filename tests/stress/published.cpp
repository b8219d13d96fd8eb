#include "tests/stress/published.h"

#include <cstring>
#include <string>

namespace stress {

std::string find_published(Published* out) {
  InterfaceEntry audio[kAudioTableRows];
  InterfaceEntry sample[kSampleTableRows];
  build_audio_table(audio);
  build_sample_table(sample);
  auto find = [&](const char* name, auto*& fn) {
    for (const InterfaceEntry& e : audio)
      if (e.kind == kEntryFunction && std::strcmp(e.name, name) == 0)
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(e.token);
    for (const InterfaceEntry& e : sample)
      if (e.kind == kEntryFunction && std::strcmp(e.name, name) == 0)
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(e.token);
    return fn != nullptr;
  };
#define STRESS_FIND(name) \
  if (!find(#name, out->name)) return #name;
  STRESS_PUBLISHED_ENTRIES(STRESS_FIND)
#undef STRESS_FIND
  return "";
}

}  // namespace stress
