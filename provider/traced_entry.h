// Every published entry goes through a wrapper that, while nothing records, only
// tests one flag and calls the entry. While recording it stores the call: handles as
// numbers, values as their bits, output pointers as set or null and what the entry
// wrote through them, and the result.
#pragma once

#include <cstring>
#include <type_traits>

#include "platform/host_api.h"
#include "space/space.h"
#include "trace/recorder.h"
#include "voice/voice.h"

namespace traced {

inline uint32_t voice_number(const void* handle) {
  if (handle == nullptr) return trace::kNoHandle;
  const Sample3D* v = voice_from_handle(handle);
  return v != nullptr ? static_cast<uint32_t>(v - g_pool) + 1 : trace::kForeignHandle;
}

inline uint32_t object_number(const ObjectKind* object) {
  if (object == nullptr) return trace::kNoHandle;
  const Placed p = resolve_object(object);
  if (p.voice != nullptr) return static_cast<uint32_t>(p.voice - g_pool) + 1;
  return p.listener ? trace::kListenerHandle : trace::kForeignHandle;
}

template <class T>
uint32_t bits(T v) {
  static_assert(sizeof(T) == 4);
  uint32_t b = 0;
  std::memcpy(&b, &v, 4);
  return b;
}

inline void put(trace::Call& c, uint32_t w) { c.args[c.nargs++] = w; }
inline void arg(trace::Call& c, Sample3D* s) { put(c, voice_number(s)); }
inline void arg(trace::Call& c, void* s) { put(c, voice_number(s)); }  // a sample handle
inline void arg(trace::Call& c, ObjectKind* o) { put(c, object_number(o)); }
inline void arg(trace::Call& c, int32_t v) { put(c, bits(v)); }
inline void arg(trace::Call& c, uint32_t v) { put(c, v); }
inline void arg(trace::Call& c, float v) { put(c, bits(v)); }
inline void arg(trace::Call& c, float* p) { put(c, p != nullptr ? 1 : 0); }
inline void arg(trace::Call& c, int32_t* p) { put(c, p != nullptr ? 1 : 0); }
inline void arg(trace::Call& c, EosCallback f) { put(c, f != nullptr ? 1 : 0); }

// What an output pointer holds after the entry (0 for a null one).
template <class T>
void output(trace::Call&, T) {}
inline void output(trace::Call& c, float* p) { c.outs[c.nouts++] = p != nullptr ? bits(*p) : 0; }
inline void output(trace::Call& c, int32_t* p) { c.outs[c.nouts++] = p != nullptr ? bits(*p) : 0; }

inline uint32_t result(Sample3D* s) { return voice_number(s); }
inline uint32_t result(ObjectKind* o) { return object_number(o); }
inline uint32_t result(int32_t v) { return bits(v); }
inline uint32_t result(uint32_t v) { return v; }
inline uint32_t result(float v) { return bits(v); }
inline uint32_t result(const char* p) { return p != nullptr ? 1 : 0; }
inline uint32_t result(EosCallback f) { return f != nullptr ? 1 : 0; }
template <class T>
requires(std::is_same_v<T, uintptr_t> && !std::is_same_v<uintptr_t, uint32_t>) uint32_t
    result(T v) {
  return static_cast<uint32_t>(v);
}

template <class Fn, Fn F, trace::Entry Id>
struct Entry;

template <class R, class... A, R(KEV_CALL* F)(A...), trace::Entry Id>
struct Entry<R(KEV_CALL*)(A...), F, Id> {
  static R KEV_CALL call(A... a) {
    if (!trace::recording()) [[likely]]
      return F(a...);
    return recorded(a...);
  }

 private:
  [[gnu::noinline]] static R recorded(A... a) {
    trace::Call c;
    c.time_us = trace::time_us();
    c.entry = static_cast<uint8_t>(Id);
    (arg(c, a), ...);
    if constexpr (std::is_void_v<R>) {
      F(a...);
      (output(c, a), ...);
      trace::record_call(c);
    } else {
      R r = F(a...);
      (output(c, a), ...);
      c.has_result = true;
      c.result = result(r);
      trace::record_call(c);
      return r;
    }
  }
};

}  // namespace traced

// The published form of entry `f`, recorded as `id`.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a function name and an enumerator
#define KEV_TRACED(f, id) traced::Entry<decltype(&f), &f, trace::Entry::id>::call

// These do more than the others: activation may begin recording (and deactivation ends
// the writer), binding stores the
// sample data once per content, and the callback's client value takes two words on
// every build.
int32_t KEV_CALL traced_activate(int32_t enable);
int32_t KEV_CALL traced_set_data(Sample3D* s, const SampleInfo* info);
EosCallback KEV_CALL traced_set_eos(uintptr_t client, Sample3D* s, EosCallback callback);
