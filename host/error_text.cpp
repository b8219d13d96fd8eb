// The host's last error text, set by providers and read by applications.
#include <cstring>
#include <mutex>
#include <string>

#include "host/host_app.h"
#include "host/host_internal.h"

namespace {
// The text is copied: callers pass constants, but nothing obliges them to.
constexpr size_t kMaxErrorText = 1023;
std::mutex g_error_mutex;
std::string g_error_text;
}  // namespace

void host::set_error_text(const std::string& text) {
  const std::lock_guard<std::mutex> hold(g_error_mutex);
  g_error_text.assign(text, 0, kMaxErrorText);
}

void KEV_CALL NUV_set_error(const char* text) {
  host::set_error_text(text != nullptr ? std::string(text, strnlen(text, kMaxErrorText))
                                       : std::string());
}

uint32_t KEV_CALL NUV_last_error(char* buffer, uint32_t size) {
  const std::lock_guard<std::mutex> hold(g_error_mutex);
  if (buffer != nullptr && size > 0) {
    const size_t n = g_error_text.size() < size - 1 ? g_error_text.size() : size - 1;
    std::memcpy(buffer, g_error_text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(g_error_text.size());
}
