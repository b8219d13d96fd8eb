// The entries whose recording needs more than the generic wrapper.
#include "provider/provider.h"
#include "provider/traced_entry.h"
#include "trace/stored_samples.h"

int32_t KEV_CALL traced_activate(int32_t enable) {
  // The variable is read here, at the first activation, and not in the library's
  // attach, where the loader lock makes starting a thread unsafe.
  if (enable != 0) trace::begin_at_activation();
  const int32_t r = KEV_TRACED(KEV_activate, activate)(enable);
  // Inactive now: the writer ends, so that an unload finds none running (on Windows an
  // unload could not wait for it). The next activation starts it again.
  if (enable == 0 && r == KEV_OK) trace::end_writer_at_deactivation();
  return r;
}

int32_t KEV_CALL traced_set_data(Sample3D* s, const SampleInfo* info) {
  if (!trace::recording()) [[likely]]
    return KEV_set_3D_sample_data(s, info);
  trace::Call c;
  c.time_us = trace::time_us();
  c.entry = static_cast<uint8_t>(trace::Entry::set_data);
  traced::arg(c, s);
  // The description is read only where the entry reads it itself.
  const Sample3D* v = voice_from_handle(s);
  const bool read = info != nullptr && v != nullptr && v->status != SAMPLE_FREE;
  SampleInfo copy{};
  if (read) copy = *info;
  traced::put(c, read ? 1 : 0);
  traced::put(c, traced::bits(copy.format));
  traced::put(c, copy.length);
  traced::put(c, copy.rate);
  traced::put(c, traced::bits(copy.bits));
  traced::put(c, traced::bits(copy.channels));
  const int32_t r = KEV_set_3D_sample_data(s, info);
  uint64_t hash = 0;
  if (r == 1 && copy.data != nullptr && copy.length != 0) {
    uint64_t check = 0;
    hash = trace::bound_content_hash(copy.data, copy.length, &check);
    trace::record_sample(copy.data, copy.length, hash, check);
  }
  traced::put(c, static_cast<uint32_t>(hash));
  traced::put(c, static_cast<uint32_t>(hash >> 32));
  c.has_result = true;
  c.result = traced::bits(r);
  trace::record_call(c);
  return r;
}

EosCallback KEV_CALL traced_set_eos(uintptr_t client, Sample3D* s, EosCallback callback) {
  if (!trace::recording()) [[likely]]
    return KEV_set_3D_EOS(client, s, callback);
  trace::Call c;
  c.time_us = trace::time_us();
  c.entry = static_cast<uint8_t>(trace::Entry::set_eos);
  const uint64_t wide = client;
  traced::put(c, static_cast<uint32_t>(wide));
  traced::put(c, static_cast<uint32_t>(wide >> 32));
  traced::arg(c, s);
  traced::arg(c, callback);
  const EosCallback previous = KEV_set_3D_EOS(client, s, callback);
  c.has_result = true;
  c.result = traced::result(previous);
  trace::record_call(c);
  return previous;
}
