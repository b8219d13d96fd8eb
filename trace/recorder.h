// Recording a session from inside the provider: records go into a bounded lock-free
// ring and a writer thread takes them to the trace file, so no entry and no tick ever
// waits on the file. A full ring drops the record and counts it as lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "trace/format.h"

namespace trace {

// Where the writer puts the bytes: the trace file, or a test's own sink.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const void* data, size_t bytes) = 0;
  virtual void flush() {}
  virtual void close() {}
};

struct Call {
  uint64_t time_us = 0;  // taken when the entry was entered
  uint8_t entry = 0;
  uint8_t nargs = 0;
  uint8_t nouts = 0;
  bool has_result = false;
  uint32_t result = 0;
  uint32_t args[kMaxArgs] = {};
  uint32_t outs[kMaxOutputs] = {};
};

extern std::atomic<int32_t> g_recording;
// The one test an entry makes while nothing records.
inline bool recording() { return g_recording.load(std::memory_order_relaxed) != 0; }

// At every activation: the first one reads KEV3D_TRACE and, when it names a file,
// creates it (never over an existing one) and starts recording; a later one starts the
// writer again.
void begin_at_activation();
// After a deactivation, outside any unload: the writer finishes the batch in hand and
// ends, and is joined, so that no thread of the library runs when it is unloaded.
// What is left waits in the ring for the next activation, or for the unload, which
// writes it itself.
void end_writer_at_deactivation();

uint64_t time_us();  // the stamp records carry
void record_call(const Call& c);
void record_callback(int voice, uint64_t client);
// Sample data the first time its content is bound; the writer copies the bytes (see
// stored_samples.h, which also gives the hash).
void record_sample(const void* data, uint32_t length, uint64_t hash, uint64_t check);
// Writes the unload record, then what is left, from this thread, and closes the file.
// A writer still running is ended and joined first where that may be done at an unload;
// on Windows none runs then (it holds a reference to the library). At a process exit,
// where the other threads are gone already, what is left is written from this thread.
void record_unload(bool process_exit);

// For tests: recording into `sink` (owned by the caller), and the writer stopped.
bool start(Sink* sink, uint32_t flags);
void stop();
uint64_t lost_count();
size_t ring_slots();
bool writer_ending();  // an end of the writer has been asked and it has not yet ended

}  // namespace trace
