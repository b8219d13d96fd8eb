#include "trace/stored_samples.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "trace/format.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace trace {
namespace {

// --- the contents stored: an open-addressed set of keys, insert and erase only ------
constexpr uint32_t kSetSlots = 1u << 16;  // a power of two
constexpr uint64_t kEmpty = 0;
constexpr uint64_t kErased = 1;  // a key given up again; its slot is never reused
constexpr int kMaxProbes = 64;
constinit std::atomic<uint64_t> g_set[kSetSlots] = {};
std::atomic<uint32_t> g_set_used{0};

uint64_t key_of(uint64_t hash, uint32_t length) {
  const uint64_t k = hash ^ (uint64_t{length} * 0x9E3779B97F4A7C15ull);
  return k <= kErased ? k + 2 : k;
}

// True when `key` was not in the set and now is; false when it was, or when the set
// is too full to tell (then the content is stored again: a repeat, never a loss).
bool set_insert(uint64_t key, bool* full) {
  *full = false;
  for (int i = 0; i < kMaxProbes; ++i) {
    std::atomic<uint64_t>& slot = g_set[(key + uint64_t(i) * 0x9E37u) & (kSetSlots - 1)];
    uint64_t seen = slot.load(std::memory_order_acquire);
    if (seen == key) return false;
    if (seen != kEmpty) continue;
    if (slot.compare_exchange_strong(seen, key, std::memory_order_acq_rel)) {
      g_set_used.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (seen == key) return false;
  }
  *full = true;
  return true;
}

void set_erase(uint64_t key) {
  for (int i = 0; i < kMaxProbes; ++i) {
    std::atomic<uint64_t>& slot = g_set[(key + uint64_t(i) * 0x9E37u) & (kSetSlots - 1)];
    uint64_t seen = slot.load(std::memory_order_acquire);
    if (seen == kEmpty) return;
    if (seen == key && slot.compare_exchange_strong(seen, kErased, std::memory_order_acq_rel))
      return;
  }
}

// --- the hashes of contents bound before, by address and length ---------------------
// XXH3 of the bytes (some twenty times as fast as the trace's own hash) tells whether a
// content is the one hashed before or was changed in place. A slot is a seqlock,
// written by whoever wins it.
constexpr uint32_t kCacheSlots = 256;
struct CachedHash {
  std::atomic<uint32_t> seq{0};  // odd while written
  std::atomic<uintptr_t> data{0};
  std::atomic<uint32_t> length{0};
  std::atomic<uint64_t> check{0};
  std::atomic<uint64_t> hash{0};
};
constinit CachedHash g_cache[kCacheSlots];

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

// --- the copies the writer makes --------------------------------------------------------
constexpr int kCopySlots = 64;
constexpr uint64_t kMaxPendingBytes = uint64_t{256} << 20;
constexpr uint32_t kSliceBytes = 256u << 10;  // what a forgetting thread may wait for
constexpr uint32_t kFinishBytes = 16u << 20;  // a copy under way this small is let finish
// How long a forgetting thread waits for the writer to begin a copy: several of the
// writer's idle sleeps.
constexpr auto kPatience = std::chrono::milliseconds(20);
enum : uint32_t { kFree, kFilling, kQueued, kCopying };
struct Copy {
  std::atomic<uint32_t> state{kFree};
  std::atomic<uint32_t> ticket{0};  // which queuing of the slot this is
  std::atomic<uint32_t> give_up{0};
  std::atomic<uintptr_t> data{0};
  std::atomic<uint32_t> length{0};
  std::atomic<uint64_t> hash{0};
  std::atomic<uint64_t> check{0};  // of the bytes as they were bound
};
constinit Copy g_copies[kCopySlots];
std::atomic<int> g_copies_pending{0};
std::atomic<uint64_t> g_pending_bytes{0};
std::atomic<uint64_t> g_given_up{0};

void release_slot(Copy& c, bool forget_key) {
  const uint32_t length = c.length.load(std::memory_order_relaxed);
  if (forget_key) set_erase(key_of(c.hash.load(std::memory_order_relaxed), length));
  g_pending_bytes.fetch_sub(length, std::memory_order_relaxed);
  c.data.store(0, std::memory_order_relaxed);
  c.state.store(kFree, std::memory_order_release);
  g_copies_pending.fetch_sub(1, std::memory_order_acq_rel);
}

void append_frame(std::vector<uint8_t>& out, uint64_t hash, const uint8_t* bytes, uint32_t length) {
  uint8_t p[16] = {};
  p[0] = static_cast<uint8_t>(RecordType::sample);
  put32(p + 4, length);
  put64(p + 8, hash);
  uint8_t head[kFrameBytes];
  put32(head, 16 + length);
  put32(head + 4, crc32(bytes, length, crc32(p, 16)));
  out.insert(out.end(), head, head + kFrameBytes);
  out.insert(out.end(), p, p + 16);
  out.insert(out.end(), bytes, bytes + length);
}
}  // namespace

uint64_t bound_content_hash(const void* data, uint32_t length, uint64_t* check_out) {
  const auto* p = static_cast<const uint8_t*>(data);
  const auto address = reinterpret_cast<uintptr_t>(data);
  const uint64_t check = XXH3_64bits(p, length);
  *check_out = check;
  CachedHash& c = g_cache[mix(address ^ length) & (kCacheSlots - 1)];
  const uint32_t before = c.seq.load(std::memory_order_acquire);
  if ((before & 1) == 0 && c.data.load(std::memory_order_relaxed) == address &&
      c.length.load(std::memory_order_relaxed) == length &&
      c.check.load(std::memory_order_relaxed) == check) {
    const uint64_t hash = c.hash.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (c.seq.load(std::memory_order_relaxed) == before) return hash;
  }
  const uint64_t hash = content_hash(p, length);
  uint32_t even = before & ~1u;
  // Written only when no one else writes it; a busy slot is left as it is.
  if (c.seq.compare_exchange_strong(even, even + 1, std::memory_order_acquire)) {
    c.data.store(address, std::memory_order_relaxed);
    c.length.store(length, std::memory_order_relaxed);
    c.check.store(check, std::memory_order_relaxed);
    c.hash.store(hash, std::memory_order_relaxed);
    c.seq.store(even + 2, std::memory_order_release);
  }
  return hash;
}

QueuedSample queue_sample(const void* data, uint32_t length, uint64_t hash, uint64_t check) {
  const uint64_t key = key_of(hash, length);
  bool full = false;
  if (!set_insert(key, &full)) return {Queued::stored_already};
  if (g_pending_bytes.fetch_add(length, std::memory_order_relaxed) + length > kMaxPendingBytes) {
    g_pending_bytes.fetch_sub(length, std::memory_order_relaxed);
    if (!full) set_erase(key);
    return {Queued::refused};
  }
  for (uint32_t i = 0; i < kCopySlots; ++i) {
    Copy& c = g_copies[i];
    uint32_t free = kFree;
    if (!c.state.compare_exchange_strong(free, kFilling, std::memory_order_acquire)) continue;
    g_copies_pending.fetch_add(1, std::memory_order_acq_rel);
    const uint32_t ticket = c.ticket.load(std::memory_order_relaxed) + 1;
    c.ticket.store(ticket, std::memory_order_relaxed);
    c.give_up.store(0, std::memory_order_relaxed);
    c.data.store(reinterpret_cast<uintptr_t>(data), std::memory_order_relaxed);
    c.length.store(length, std::memory_order_relaxed);
    c.hash.store(hash, std::memory_order_relaxed);
    c.check.store(check, std::memory_order_relaxed);
    c.state.store(kQueued, std::memory_order_release);
    return {Queued::queued, i, ticket};
  }
  g_pending_bytes.fetch_sub(length, std::memory_order_relaxed);
  if (!full) set_erase(key);
  return {Queued::refused};
}

void withdraw_sample(uint32_t slot, uint32_t ticket) {
  Copy& c = g_copies[slot % kCopySlots];
  uint32_t queued = kQueued;
  if (c.ticket.load(std::memory_order_relaxed) == ticket &&
      c.state.compare_exchange_strong(queued, kFilling, std::memory_order_acquire))
    release_slot(c, true);
}

int forget_sample_data(const void* data) {
  if (g_copies_pending.load(std::memory_order_acquire) == 0) return 0;
  const auto address = reinterpret_cast<uintptr_t>(data);
  int given_up = 0;
  for (Copy& c : g_copies) {
    if (c.data.load(std::memory_order_relaxed) != address) continue;
    const uint32_t ticket = c.ticket.load(std::memory_order_acquire);
    // Not begun: the writer, which does not sleep while copies wait, is given a moment
    // to take it; then it is given up. A later binding of the same content stores it.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (c.state.load(std::memory_order_acquire) == kQueued &&
           c.ticket.load(std::memory_order_relaxed) == ticket &&
           std::chrono::steady_clock::now() < until)
      yield_now();
    uint32_t queued = kQueued;
    if (c.ticket.load(std::memory_order_relaxed) == ticket &&
        c.state.compare_exchange_strong(queued, kFilling, std::memory_order_acquire)) {
      release_slot(c, true);
      g_given_up.fetch_add(1, std::memory_order_relaxed);
      ++given_up;
      continue;
    }
    if (queued != kCopying) continue;
    // Being copied: a small copy is let finish, a large one is given up at the next slice.
    if (c.length.load(std::memory_order_relaxed) > kFinishBytes)
      c.give_up.store(1, std::memory_order_release);
    while (c.state.load(std::memory_order_acquire) == kCopying) yield_now();
  }
  return given_up;
}

bool take_sample(uint32_t slot, uint32_t ticket, std::vector<uint8_t>& out) {
  Copy& c = g_copies[slot % kCopySlots];
  uint32_t queued = kQueued;
  if (c.ticket.load(std::memory_order_acquire) != ticket ||
      !c.state.compare_exchange_strong(queued, kCopying, std::memory_order_acquire))
    return false;  // given up, or the slot holds a later queuing now
  if (c.ticket.load(std::memory_order_relaxed) != ticket) {
    c.state.store(kQueued, std::memory_order_release);  // a later queuing: its own turn comes
    return false;
  }
  const auto* from = reinterpret_cast<const uint8_t*>(c.data.load(std::memory_order_relaxed));
  const uint32_t length = c.length.load(std::memory_order_relaxed);
  const uint64_t hash = c.hash.load(std::memory_order_relaxed);
  auto* copy = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
  bool whole = copy != nullptr;
  for (uint32_t at = 0; whole && at < length; at += kSliceBytes) {
    if (c.give_up.load(std::memory_order_acquire) != 0)
      whole = false;
    else
      std::memcpy(copy + at, from + at, std::min(kSliceBytes, length - at));
  }
  // Changed since it was bound (the application wrote into data it had bound): not
  // the content the binding's hash names, so not stored under it.
  if (whole && XXH3_64bits(copy, length) != c.check.load(std::memory_order_relaxed)) whole = false;
  // From here on the application's bytes are not read: a forgetting thread goes on.
  release_slot(c, !whole);
  if (whole)
    append_frame(out, hash, copy, length);
  else
    g_given_up.fetch_add(1, std::memory_order_relaxed);
  delete[] copy;
  return whole;
}

uint64_t samples_given_up() { return g_given_up.load(std::memory_order_relaxed); }

bool samples_pending() { return g_copies_pending.load(std::memory_order_acquire) != 0; }

void reset_stored_samples() {
  g_given_up.store(0, std::memory_order_relaxed);
  if (g_set_used.exchange(0, std::memory_order_relaxed) != 0)
    for (auto& slot : g_set) slot.store(kEmpty, std::memory_order_relaxed);
}

}  // namespace trace
