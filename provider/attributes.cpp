// Attributes, start-up and shut-down, the provider's own error text, preference stubs.
#include <cstring>

#include "provider/provider.h"
#include "voice/voice_types.h"

// Static storage starts zeroed: inactive, not started, and with an empty error text.
ProviderState g_provider;

namespace {
void set_own_error(const char* text) {
  // strncpy adds no terminator when the text fills the space, hence the explicit one below. The
  // longest messages here, 15 characters, just fit the 16-byte field.
  std::strncpy(g_provider.error_text, text, sizeof g_provider.error_text - 1);
  g_provider.error_text[sizeof g_provider.error_text - 1] = '\0';
}
}  // namespace

uintptr_t KEV_CALL PROVIDER_query_attribute(int32_t number) {
  switch (number) {
    case -100: return reinterpret_cast<uintptr_t>(kProviderName);
    case -101: return 0x102;
    case 0: return static_cast<uintptr_t>(static_cast<uint32_t>(g_voice_count.load()));
    default: return 0;
  }
}

int32_t KEV_CALL KEV_startup() {
  // The count rises even when the call is refused, so two start-ups need two shut-downs to return
  // to zero.
  if (g_provider.start_count++ != 0) {
    set_own_error("Already started");
    return KEV_ALREADY;
  }
  set_own_error("");
  return KEV_OK;
}

int32_t KEV_CALL KEV_shutdown() {
  if (g_provider.start_count != 0) {
    --g_provider.start_count;
    return KEV_OK;
  }
  set_own_error("Not initialized");
  return KEV_NOT_READY;
}

const char* KEV_CALL KEV_error() {
  // The pointer leads into the shared state, so the next message overwrites the text a caller
  // still holds.
  return g_provider.error_text[0] != '\0' ? g_provider.error_text : nullptr;
}

int32_t KEV_CALL KEV_set_provider_preference(uint32_t, int32_t) { return -1; }
int32_t KEV_CALL KEV_3D_sample_query_attribute(void*, int32_t) { return 0; }
int32_t KEV_CALL KEV_3D_set_sample_preference(void*, uint32_t, int32_t) { return -1; }
