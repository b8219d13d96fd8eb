// The record ring (many producers, the writer as its one consumer, after Vyukov's
// bounded queue), the writer thread, and starting, resting and stopping them.
#include "trace/recorder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/host_api.h"
#include "platform/host_time.h"
#include "platform/library_thread.h"
#include "trace/file_sink.h"
#include "trace/stored_samples.h"

namespace trace {

std::atomic<int32_t> g_recording{0};

namespace {
constexpr uint32_t kSlots = 16384;  // a power of two
constexpr size_t kBatchBytes = size_t{1} << 20;

// Zero from the start, so the ring is constant-initialised: loading the provider then
// touches none of its pages.
struct Item {
  RecordType type{};
  uint32_t thread = 0;
  uint32_t length = 0;  // callback: voice; sample: its copy slot
  uint64_t aux = 0;     // callback: client; sample: the slot's ticket
  Call call;            // call (time_us also stamps the other types)
};

struct Slot {
  std::atomic<uint32_t> seq{0};
  Item item;
};

constinit Slot g_ring[kSlots];
std::atomic<uint32_t> g_head{0};
std::atomic<uint32_t> g_tail{0};
std::atomic<uint64_t> g_lost{0};
std::atomic<uint32_t> g_next_thread{1};
std::atomic<bool> g_virtual_clock{false};

// The writer: idle (no thread), running, asked to end (at a deactivation: it finishes
// the batch in hand, leaves the rest in the ring, and ends; it is joined), or, at an
// unload that finds it running where threads cannot be joined, asked to park (it
// finishes the batch in hand and leaves the library's code for good).
enum : int32_t { kIdle, kRunning, kEnding, kParking };
std::atomic<int32_t> g_writer{kIdle};
std::atomic<int32_t> g_in_write{0};
Sink* g_sink = nullptr;
FileSink* g_file = nullptr;  // the sink when recording to a file
std::once_flag g_env_read;

uint32_t this_thread_number() {
  thread_local uint32_t number = 0;
  if (number == 0) number = g_next_thread.fetch_add(1, std::memory_order_relaxed);
  return number;
}

void wake_writer_if_filling(uint32_t pos);

bool push(const Item& item) {
  uint32_t pos = g_head.load(std::memory_order_relaxed);
  for (;;) {
    Slot& s = g_ring[pos & (kSlots - 1)];
    const uint32_t seq = s.seq.load(std::memory_order_acquire);
    const auto diff = static_cast<int32_t>(seq - pos);
    if (diff == 0) {
      if (g_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        s.item = item;
        s.seq.store(pos + 1, std::memory_order_release);
        wake_writer_if_filling(pos);
        return true;
      }
    } else if (diff < 0) {
      g_lost.fetch_add(1, std::memory_order_relaxed);  // full: the writer is behind
      return false;
    } else {
      pos = g_head.load(std::memory_order_relaxed);
    }
  }
}

bool pop(Item* out) {
  const uint32_t pos = g_tail.load(std::memory_order_relaxed);
  Slot& s = g_ring[pos & (kSlots - 1)];
  if (s.seq.load(std::memory_order_acquire) != pos + 1) return false;
  *out = s.item;
  s.seq.store(pos + kSlots, std::memory_order_release);
  g_tail.store(pos + 1, std::memory_order_relaxed);
  return true;
}

void frame(std::vector<uint8_t>& out, const uint8_t* payload, uint32_t bytes) {
  uint8_t head[kFrameBytes];
  put32(head, bytes);
  put32(head + 4, crc32(payload, bytes));
  out.insert(out.end(), head, head + kFrameBytes);
  out.insert(out.end(), payload, payload + bytes);
}

void serialise(const Item& it, std::vector<uint8_t>& out) {
  uint8_t p[24 + 4 * (kMaxArgs + kMaxOutputs)] = {};
  p[0] = static_cast<uint8_t>(it.type);
  switch (it.type) {
    case RecordType::call: {
      const Call& c = it.call;
      p[1] = c.entry;
      p[2] = c.nargs;
      p[3] = c.nouts;
      put32(p + 4, it.thread);
      put64(p + 8, c.time_us);
      p[16] = c.has_result ? 1 : 0;
      put32(p + 20, c.result);
      uint8_t* w = p + 24;
      for (int i = 0; i < c.nargs; ++i, w += 4) put32(w, c.args[i]);
      for (int i = 0; i < c.nouts; ++i, w += 4) put32(w, c.outs[i]);
      frame(out, p, static_cast<uint32_t>(w - p));
      break;
    }
    case RecordType::callback:
      p[1] = static_cast<uint8_t>(it.length);
      put32(p + 4, it.thread);
      put64(p + 8, it.call.time_us);
      put64(p + 16, it.aux);
      frame(out, p, 24);
      break;
    case RecordType::sample:  // copied now, by the writer
      take_sample(it.length, static_cast<uint32_t>(it.aux), out);
      break;
    case RecordType::lost:
      put64(p + 8, it.call.time_us);
      put64(p + 16, it.aux);
      frame(out, p, 24);
      break;
    case RecordType::unload:
      put32(p + 4, it.thread);
      put64(p + 8, it.call.time_us);
      frame(out, p, 16);
      break;
  }
}

void write_out(std::vector<uint8_t>& out) {
  if (out.empty()) return;
  g_in_write.store(1, std::memory_order_seq_cst);
  g_sink->write(out.data(), out.size());
  g_sink->flush();
  g_in_write.store(0, std::memory_order_seq_cst);
  out.clear();
}

uint64_t g_lost_told = 0;

// Whether the writer is asked to stop where it is.
bool writer_asked_to_stop() { return g_writer.load(std::memory_order_acquire) >= kEnding; }

// Takes what the ring holds (the sample data among it copied at its place) to the sink;
// true when it found anything. One thread at a time: the writer, or the unload once
// it has none. `stoppable`: the writer stops after the batch in hand once asked to.
bool drain(std::vector<uint8_t>& out, bool stoppable) {
  bool any = false;
  bool emptied = false;
  Item it;
  while (!(stoppable && writer_asked_to_stop())) {
    if (!pop(&it)) {
      emptied = true;
      break;
    }
    any = true;
    serialise(it, out);
    if (out.size() >= kBatchBytes) write_out(out);
  }
  // Records were lost after those still in the ring: the count follows them, so it is
  // told only once the ring has been emptied.
  const uint64_t lost = lost_count();
  if (emptied && lost != g_lost_told) {
    Item l{};
    l.type = RecordType::lost;
    l.aux = lost;
    l.call.time_us = time_us();
    serialise(l, out);
    g_lost_told = lost;
    any = true;
  }
  write_out(out);
  return any;
}

void writer_main() {
  std::vector<uint8_t> out;
  for (;;) {
    const bool any = drain(out, true);
    const int32_t state = g_writer.load(std::memory_order_acquire);
    if (state == kEnding) break;
    if (state == kParking) {
      // An unload is under way and cannot wait for this thread to end: it leaves the
      // library's code for good instead.
      park_this_thread();
    }
    // Nothing to do: look again shortly (at once while sample data waits to be copied,
    // since the binding may end soon). The producers never signal, so an entry costs
    // no system call.
    if (!any) {
      if (samples_pending())
        yield_now();
      else
        sleep_ms(5);
    }
  }
}

// Starts the writer: at an activation (under the host mutex), or from an entry while
// inactive once the ring is half full.
void run_writer() {
  int32_t idle = kIdle;
  if (!g_writer.compare_exchange_strong(idle, kRunning, std::memory_order_acq_rel)) return;
  if (!start_library_thread(writer_main)) g_writer.store(kIdle, std::memory_order_release);
}

// Records made while inactive (the writer ended at the deactivation) wait in the ring;
// before it fills, the entry that takes it past half starts the writer again. Only an
// application's entry does: no timer callback runs while inactive.
void wake_writer_if_filling(uint32_t pos) {
  if (pos - g_tail.load(std::memory_order_relaxed) != kSlots / 2) return;
  if (g_writer.load(std::memory_order_acquire) == kIdle && recording()) run_writer();
}

// Ends the writer and joins it: it finishes the batch in hand (at most a megabyte of
// records, or one sample) and leaves the rest in the ring. Never under the loader lock.
void end_writer() {
  if (g_writer.load(std::memory_order_acquire) != kRunning) return;
  g_writer.store(kEnding, std::memory_order_release);
  join_library_thread();
  g_writer.store(kIdle, std::memory_order_release);
}

// At an unload that may not join: the writer parks once its batch in hand is written.
// The wait is bounded by that batch (and 5 s); past the bound the unload gives up on
// the file, which the writer may still be writing.
bool park_writer() {
  if (g_writer.load(std::memory_order_acquire) != kRunning) return true;
  g_writer.store(kParking, std::memory_order_release);
  if (!wait_until_parked(5000)) return false;
  g_writer.store(kIdle, std::memory_order_release);
  return true;
}

void write_header(Sink* sink, uint32_t flags) {
  uint8_t h[kHeaderBytes] = {};
  std::memcpy(h, kMagic, sizeof kMagic);
  put16(h + 8, kVersionMajor);
  put16(h + 10, kVersionMinor);
  put32(h + 12, kHeaderBytes);
  put32(h + 16, flags);
  put32(h + 20, static_cast<uint32_t>(sizeof(void*) * 8));
  put32(h + 24, timeGetTime());
  put32(h + 28, host_offline_rate());
  put32(h + 32, host_offline_channels());
  put32(h + 36, crc32(h, 36));
  sink->write(h, sizeof h);
  sink->flush();
}

// What is left is written from this thread and the sink closed; the writer is idle.
void finish() {
  std::vector<uint8_t> out;
  drain(out, false);
  g_sink->close();
  g_sink = nullptr;
  delete g_file;
  g_file = nullptr;
}
}  // namespace

uint64_t time_us() { return host_time_us(g_virtual_clock.load(std::memory_order_relaxed)); }

bool start(Sink* sink, uint32_t flags) {
  if (g_sink != nullptr || sink == nullptr) return false;
  for (uint32_t i = 0; i < kSlots; ++i) g_ring[i].seq.store(i, std::memory_order_relaxed);
  g_head.store(0, std::memory_order_relaxed);
  g_tail.store(0, std::memory_order_relaxed);
  g_lost.store(0, std::memory_order_relaxed);
  g_lost_told = 0;
  reset_stored_samples();
  g_virtual_clock.store((flags & kVirtualClock) != 0, std::memory_order_relaxed);
  g_sink = sink;
  write_header(sink, flags);
  run_writer();
  g_recording.store(1, std::memory_order_release);
  return true;
}

void stop() {
  if (g_sink == nullptr) return;
  g_recording.store(0, std::memory_order_release);
  end_writer();
  finish();
}

void begin_at_activation() {
  std::call_once(g_env_read, [] {
    const char* path = std::getenv("KEV3D_TRACE");
    if (path == nullptr || *path == '\0') return;
    std::string made;
    FileSink* file = FileSink::create(path, &made);
    if (file == nullptr) {
      std::fprintf(stderr, "kev3d: cannot record the session: %s could not be created (%s)\n", path,
                   made.c_str());
      NUV_set_error("KEV trace file could not be created");
      return;
    }
    g_file = file;
    start(file, host_clock_is_virtual() ? kVirtualClock : 0);
  });
  // The writer ended at the last deactivation starts again.
  if (g_sink != nullptr && recording()) run_writer();
}

void end_writer_at_deactivation() {
  if (g_sink != nullptr) end_writer();
}

void record_call(const Call& c) {
  Item it{};
  it.type = RecordType::call;
  it.thread = this_thread_number();
  it.call = c;
  push(it);
}

void record_callback(int voice, uint64_t client) {
  Item it{};
  it.type = RecordType::callback;
  it.thread = this_thread_number();
  it.length = static_cast<uint32_t>(voice) & 0xFF;
  it.aux = client;
  it.call.time_us = time_us();
  push(it);
}

void record_sample(const void* data, uint32_t length, uint64_t hash, uint64_t check) {
  const QueuedSample q = queue_sample(data, length, hash, check);
  if (q.result == Queued::refused) g_lost.fetch_add(1, std::memory_order_relaxed);
  if (q.result != Queued::queued) return;
  Item it{};
  it.type = RecordType::sample;
  it.length = q.slot;
  it.aux = q.ticket;
  if (!push(it)) withdraw_sample(q.slot, q.ticket);  // counted lost by push
}

void record_unload(bool process_exit) {
  if (g_sink == nullptr) return;
  Item it{};
  it.type = RecordType::unload;
  it.thread = this_thread_number();
  it.call.time_us = time_us();
  push(it);
  g_recording.store(0, std::memory_order_release);
  if (!process_exit) {
    // Unloaded while active (no deactivation ended the writer first).
    if (library_thread_joinable_at_unload())
      end_writer();
    else if (!park_writer())
      return;  // still in a write past the bound: the file is left to it
    finish();
    return;
  }
  // At a process exit the writer thread is gone. Unless it was stopped inside a write
  // (the file's lock may be held for good then), what it left is written from here.
  if (g_in_write.load(std::memory_order_seq_cst) != 0) return;
  std::vector<uint8_t> out;
  drain(out, false);
  g_sink->close();
}

uint64_t lost_count() { return g_lost.load(std::memory_order_relaxed) + samples_given_up(); }
size_t ring_slots() { return kSlots; }
bool writer_ending() { return g_writer.load(std::memory_order_acquire) == kEnding; }

}  // namespace trace
