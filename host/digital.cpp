// The host's digital output: opened under the current preferences (on first use,
// and again at every reacquire), closed by a release, and the DirectSound objects
// it hands out.
#include <memory>
#include <mutex>

#include "host/host_app.h"
#include "host/host_internal.h"
#include "host/output.h"
#include "platform/host_api.h"

namespace {
struct Digital {
  std::mutex m;
  std::unique_ptr<host::Output> output;
  bool released = false;
};

// Never destroyed: the output's objects are not torn down during process exit.
Digital& digital() {
  static Digital* d = new Digital;
  return *d;
}

host::OutputRequest request_from_preferences() {
  return host::OutputRequest{NUV_get_preference(kPrefUseWaveOut) != 0,
                             NUV_get_preference(kPrefUseDirectSound) != 0};
}

host::Output* current(Digital& d) {
  if (!d.output && !d.released) d.output = host::open_output(request_from_preferences());
  return d.output.get();
}
}  // namespace

void KEV_CALL NUV_digital_handle_release(void*) {
  Digital& d = digital();
  const std::lock_guard<std::mutex> hold(d.m);
  d.output.reset();
  d.released = true;
}

void host::output_close_until_used() {
  Digital& d = digital();
  const std::lock_guard<std::mutex> hold(d.m);
  d.output.reset();
  d.released = false;
}

void KEV_CALL NUV_digital_handle_reacquire(void*) {
  Digital& d = digital();
  const std::lock_guard<std::mutex> hold(d.m);
  d.output.reset();  // the old device closes before the new one opens
  d.released = false;
  d.output = host::open_output(request_from_preferences());
}

void KEV_CALL NUV_get_DirectSound_info(void*, IDirectSound** ds, IDirectSoundBuffer** primary) {
  if (ds != nullptr) *ds = nullptr;
  if (primary != nullptr) *primary = nullptr;
  Digital& d = digital();
  const std::lock_guard<std::mutex> hold(d.m);
  host::Output* out = current(d);
  if (out == nullptr) return;
  if (ds != nullptr) *ds = out->direct_sound();
  if (primary != nullptr) *primary = out->primary();
}

int32_t KEV_CALL NUV_digital_output_kind() {
  Digital& d = digital();
  const std::lock_guard<std::mutex> hold(d.m);
  host::Output* out = current(d);
  return out != nullptr ? static_cast<int32_t>(out->kind()) : 0;
}
