// Host preferences: 32-bit values by number, with the host's documented defaults.
#include <atomic>

#include "platform/host_api.h"

namespace {
constexpr uint32_t kPreferenceCount = 64;

struct Preferences {
  std::atomic<int32_t> value[kPreferenceCount];
  Preferences() {
    for (auto& v : value) v.store(0);
    value[kPrefDefaultVolume].store(127);
    value[kPrefUseHostLock].store(1);
    value[kPrefUseDirectSound].store(1);
    value[kPrefUseWaveOut].store(0);
  }
};
Preferences g_preferences;
}  // namespace

// Unknown numbers read 0 and cannot be set.
int32_t KEV_CALL NUV_get_preference(uint32_t number) {
  return number < kPreferenceCount ? g_preferences.value[number].load() : 0;
}

int32_t KEV_CALL NUV_set_preference(uint32_t number, int32_t value) {
  return number < kPreferenceCount ? g_preferences.value[number].exchange(value) : 0;
}
