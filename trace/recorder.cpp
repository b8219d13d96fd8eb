// The record ring (many producers, the writer as its one consumer, after Vyukov's
// bounded queue), the writer thread, and starting and stopping them.
#include "trace/recorder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/host_api.h"
#include "platform/host_time.h"
#include "trace/file_sink.h"

namespace trace {

std::atomic<int32_t> g_recording{0};

namespace {
constexpr uint32_t kSlots = 16384;  // a power of two
constexpr uint64_t kMaxPendingSampleBytes = uint64_t{256} << 20;
constexpr size_t kBatchBytes = size_t{1} << 20;

// Zero from the start, so the ring is constant-initialised: loading the provider then
// touches none of its pages.
struct Item {
  RecordType type{};
  uint32_t thread = 0;
  uint32_t length = 0;             // sample
  const uint8_t* bytes = nullptr;  // sample: a copy the writer frees
  uint64_t aux = 0;                // callback: client; sample: hash
  Call call;                       // call (time_us also stamps the other types)
};

struct Slot {
  std::atomic<uint32_t> seq{0};
  Item item;
};

constinit Slot g_ring[kSlots];
std::atomic<uint32_t> g_head{0};
std::atomic<uint32_t> g_tail{0};
std::atomic<uint64_t> g_lost{0};
std::atomic<uint64_t> g_pending_sample_bytes{0};
std::atomic<uint32_t> g_next_thread{1};
std::atomic<bool> g_virtual_clock{false};

std::atomic<int32_t> g_stop{0};
std::atomic<int32_t> g_writer_done{0};
std::atomic<int32_t> g_in_write{0};
Sink* g_sink = nullptr;
FileSink* g_file = nullptr;  // the sink when recording to a file
std::thread* g_writer = nullptr;
std::once_flag g_env_read;

std::mutex g_seen_mutex;  // guards the set of sample contents stored
std::unordered_set<uint64_t>* g_seen = nullptr;

uint32_t this_thread_number() {
  thread_local uint32_t number = 0;
  if (number == 0) number = g_next_thread.fetch_add(1, std::memory_order_relaxed);
  return number;
}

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

void frame(std::vector<uint8_t>& out, const uint8_t* payload, uint32_t bytes,
           const uint8_t* tail = nullptr, uint32_t tail_bytes = 0) {
  uint8_t head[kFrameBytes];
  put32(head, bytes + tail_bytes);
  put32(head + 4, crc32(tail, tail_bytes, crc32(payload, bytes)));
  out.insert(out.end(), head, head + kFrameBytes);
  out.insert(out.end(), payload, payload + bytes);
  if (tail_bytes != 0) out.insert(out.end(), tail, tail + tail_bytes);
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
    case RecordType::sample:
      put32(p + 4, it.length);
      put64(p + 8, it.aux);
      frame(out, p, 16, it.bytes, it.length);
      delete[] it.bytes;
      g_pending_sample_bytes.fetch_sub(it.length, std::memory_order_relaxed);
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

// Takes what the ring holds to the sink; true when it found anything.
bool drain(std::vector<uint8_t>& out, uint64_t& lost_told) {
  bool any = false;
  Item it;
  while (pop(&it)) {
    any = true;
    serialise(it, out);
    if (out.size() >= kBatchBytes) write_out(out);
  }
  const uint64_t lost = g_lost.load(std::memory_order_relaxed);
  if (lost != lost_told) {
    Item l{};
    l.type = RecordType::lost;
    l.aux = lost;
    l.call.time_us = time_us();
    serialise(l, out);
    lost_told = lost;
    any = true;
  }
  write_out(out);
  return any;
}

uint64_t g_lost_told = 0;

void writer_main() {
  std::vector<uint8_t> out;
  for (;;) {
    const bool stopping = g_stop.load(std::memory_order_acquire) != 0;
    const bool any = drain(out, g_lost_told);
    if (stopping) break;
    // Nothing to do: look again shortly. The producers never signal, so an entry
    // costs no system call.
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_sink->close();
  g_writer_done.store(1, std::memory_order_release);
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
}  // namespace

uint64_t time_us() { return host_time_us(g_virtual_clock.load(std::memory_order_relaxed)); }

bool start(Sink* sink, uint32_t flags) {
  if (g_sink != nullptr || sink == nullptr) return false;
  for (uint32_t i = 0; i < kSlots; ++i) g_ring[i].seq.store(i, std::memory_order_relaxed);
  g_head.store(0, std::memory_order_relaxed);
  g_tail.store(0, std::memory_order_relaxed);
  g_lost.store(0, std::memory_order_relaxed);
  g_lost_told = 0;
  g_stop.store(0, std::memory_order_relaxed);
  g_writer_done.store(0, std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> hold(g_seen_mutex);
    if (g_seen == nullptr) g_seen = new std::unordered_set<uint64_t>;
  }
  g_virtual_clock.store((flags & kVirtualClock) != 0, std::memory_order_relaxed);
  g_sink = sink;
  write_header(sink, flags);
  g_writer = new std::thread(writer_main);
  g_recording.store(1, std::memory_order_release);
  return true;
}

void stop() {
  if (g_sink == nullptr) return;
  g_recording.store(0, std::memory_order_release);
  g_stop.store(1, std::memory_order_release);
  // The writer says it is done before it ends: at an unload on Windows it could not
  // end until the loader lets go, so it is waited for by this flag, not joined.
  while (g_writer_done.load(std::memory_order_acquire) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (threads_joinable_at_unload()) {
    g_writer->join();
  } else {
    // What the writer still runs after its flag is a return into the thread's exit,
    // which then waits for the loader; the grace keeps the library mapped meanwhile.
    g_writer->detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  delete g_writer;
  g_writer = nullptr;
  g_sink = nullptr;
  {
    const std::lock_guard<std::mutex> hold(g_seen_mutex);
    delete g_seen;
    g_seen = nullptr;
  }
  delete g_file;
  g_file = nullptr;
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

void record_sample(const void* data, uint32_t length, uint64_t hash) {
  const uint64_t key = hash ^ (uint64_t{length} * 0x9E3779B97F4A7C15ull);
  {
    const std::lock_guard<std::mutex> hold(g_seen_mutex);
    if (g_seen == nullptr || g_seen->count(key) != 0) return;
  }
  if (g_pending_sample_bytes.fetch_add(length, std::memory_order_relaxed) + length >
      kMaxPendingSampleBytes) {
    g_pending_sample_bytes.fetch_sub(length, std::memory_order_relaxed);
    g_lost.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  auto* copy = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
  if (copy == nullptr) {
    g_pending_sample_bytes.fetch_sub(length, std::memory_order_relaxed);
    g_lost.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::memcpy(copy, data, length);
  Item it{};
  it.type = RecordType::sample;
  it.thread = this_thread_number();
  it.length = length;
  it.bytes = copy;
  it.aux = hash;
  if (!push(it)) {
    delete[] copy;
    g_pending_sample_bytes.fetch_sub(length, std::memory_order_relaxed);
    return;  // not marked stored: the next binding of the same content tries again
  }
  const std::lock_guard<std::mutex> hold(g_seen_mutex);
  if (g_seen != nullptr) g_seen->insert(key);
}

void record_unload(bool process_exit) {
  if (g_sink == nullptr) return;
  Item it{};
  it.type = RecordType::unload;
  it.thread = this_thread_number();
  it.call.time_us = time_us();
  push(it);
  if (!process_exit) {
    stop();
    return;
  }
  // The writer thread is gone. Unless it was stopped inside a write (the file's lock
  // may be held for good then), what it left is written from here.
  g_recording.store(0, std::memory_order_release);
  if (g_in_write.load(std::memory_order_seq_cst) != 0) return;
  std::vector<uint8_t> out;
  drain(out, g_lost_told);
  g_sink->close();
}

uint64_t lost_count() { return g_lost.load(std::memory_order_relaxed); }
size_t ring_slots() { return kSlots; }

}  // namespace trace
