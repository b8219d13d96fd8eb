// Coverage-guided fuzzing of the whole provider, single-threaded: the input is a
// program of entry calls with good and bad arguments, and of events (timer ticks,
// clock steps, cursor moves, DirectSound failures and short locks, preference
// changes, the host losing its DirectSound). The provider only ever sees memory the
// harness owns, with the length it owns. After every step the invariants are
// checked; the run ends with a deactivation, after which nothing may be left.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using scripted::Host;

// Reads the input front to back; past its end everything reads as zero.
class Program {
 public:
  // Only the pointer is kept, so the input must outlive the Program; LLVMFuzzerTestOneInput keeps
  // both in one call.
  Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Asked between steps only. A step that runs out of input finishes with zero arguments, and
  // since each step reads at least its op byte, the run loop must end.
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
  int32_t i32() {
    static const int32_t kValues[] = {0,   1,   -1,  2,    3,         64,
                                      126, 127, 128, 1000, INT32_MIN, INT32_MAX};
    // One byte picks one of three ranges: below 12 an edge value from the table, 12 to 127 a small
    // number from -52 to 63, and from 128 up a full 32-bit value read from four more bytes.
    const uint8_t b = byte();
    if (b < 12) return kValues[b];
    if (b < 128) return static_cast<int32_t>(b) - 64;
    return static_cast<int32_t>(u32());
  }
  float f() {
    static const float kValues[] = {0.0f,   -0.0f,  1.0f,     -1.0f,    0.5f,   2.0f,
                                    200.0f, 360.0f, 361.0f,   -720.0f,  1e-40f, 1e30f,
                                    -1e30f, NAN,    INFINITY, -INFINITY};
    // Below 16 comes a special value, 16 to 199 gives quarter steps from -21.0 to 24.75 (byte 102
    // gives 0.5), and the rest take raw bits, so any NaN, subnormal or huge value can turn up.
    const uint8_t b = byte();
    if (b < 16) return kValues[b];
    if (b < 200) return (static_cast<float>(b) - 100.0f) / 4.0f;
    const uint32_t bits = u32();
    float out = 0;
    std::memcpy(&out, &bits, sizeof out);
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// sample() gives the low nibble values below this to the slots and starts its bad handles at 8, so
// a larger count would hide those cases.
constexpr int kSlots = 8;

// The state of one input, built afresh for each run so that nothing carries over from the input
// before.
struct Run {
  std::unique_ptr<scripted::Device> device;
  // Releasing a handle does not clear its slot, so later steps also call the provider with handles
  // already given back.
  Sample3D* slots[kSlots] = {};
  std::vector<std::unique_ptr<uint8_t[]>> data;  // every block ever bound, alive to the end
  // A lone kind tag outside the pool: code that trusted the tag and went on to read voice fields
  // would leave this small object.
  ObjectKind foreign_voice = kKindVoice;
  ObjectKind foreign_listener = kKindListener;
  uint32_t foreign_record[40] = {};
  // Until an activation has succeeded, check_step does not judge the status fields of the pool.
  bool ever_active = false;
  bool host_lost_ds = false;
  std::set<std::string> released;  // objects whose final Release has been seen
  int callbacks = 0;
  // Bounds the activation attempts at the end of the run, so every push to the script must be
  // added here.
  size_t scripted = 0;         // failures scripted, used up or not
  bool may_use_device = true;  // the step may call the host's DirectSound objects
};
// on_end receives nothing but a client value, so it finds the run through this pointer. It is set
// before the provider is reset and cleared last.
Run* g_run = nullptr;

// Aborting makes the fuzzer keep the input as a crash; the text on standard error says which rule
// failed.
[[noreturn]] void broken(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
  std::abort();
}

// Calls back into the provider from inside its own callback. The client value comes from case 19
// of step(), 0 to 127 when a callback is set, so 13 means slot 5.
void KEV_CALL on_end(uintptr_t client) {
  ++g_run->callbacks;
  // The client value is a slot: asking for its status is safe from a callback.
  const uint32_t s = KEV_3D_sample_status(g_run->slots[client % kSlots]);
  (void)s;
}

// Picks a handle from one byte. The low four bits choose the sort, half of their values being
// slots, and the high bits choose which pool record or how far inside one.
Sample3D* sample(Program& p) {
  const uint8_t b = p.byte();
  const uint8_t k = b & 15;
  if (k < kSlots) return g_run->slots[k];
  switch (k) {
    case 8: return nullptr;
    case 9: return reinterpret_cast<Sample3D*>(g_run->foreign_record);
    case 10: return reinterpret_cast<Sample3D*>(&g_run->foreign_voice);
    case 11: return &g_pool[(b >> 4) % kMaxVoices];  // a record, allocated or not
    default: {                                       // inside a record, not at its start
      // The remainder is taken before the 1 is added, so the offset runs from 1 to the record size
      // less one: it is never a record's start and never reaches the next record. A high nibble of
      // 3 gives 1 + 15 = 16 when the record is larger than that.
      const size_t off = 1 + static_cast<size_t>(b >> 4) * 5 % (sizeof(Sample3D) - 1);
      return reinterpret_cast<Sample3D*>(reinterpret_cast<char*>(&g_pool[b % kMaxVoices]) + off);
    }
  }
}

// Position calls take a listener or a voice, so both are offered, real and foreign. Remainders 3
// and 4 read a second byte to pick any handle sample() can give, null included.
ObjectKind* object(Program& p) {
  const uint8_t b = p.byte();
  switch (b % 5) {
    case 0: return KEV_3D_open_listener();
    case 1: return &g_run->foreign_listener;
    case 2: return &g_run->foreign_voice;
    default: return reinterpret_cast<ObjectKind*>(sample(p));
  }
}

// Binds a fresh block to a handle that may be bad. In the kind byte bits 0 to 2 choose the sample
// size, bits 3 to 5 the rate and bit 7 a longer block: 0x09 means 16 bits at 11025.
void bind(Program& p) {
  Sample3D* s = sample(p);
  const uint8_t kind = p.byte();
  static const int32_t kBits[] = {8, 16, 0, 4, 12, 24, -8, 32};
  static const uint32_t kRates[] = {22050, 11025, 44100, 48000, 8000, 0, 1, 0xFFFFFFFFu};
  uint32_t length = p.u16();
  // The longest block is 65535 * 4 + 255 = 262395 bytes.
  if (kind & 0x80) length = (length << 2) + p.byte();  // up to several stream buffers
  SampleInfo info{kFormatLinearPcm, nullptr, length, kRates[(kind >> 3) & 7], kBits[kind & 7], 1};
  // The block is exactly `length` bytes, so a read past it is caught.
  auto block = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
  // A varying pattern, so that the block holds defined bytes that are not silence.
  for (uint32_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
  info.data = block.get();
  // Moving the pointer leaves the heap block where it is, so info.data stays valid. The block is
  // kept even if the binding is refused.
  g_run->data.push_back(std::move(block));
  // Four of the twelve values spoil the call: no info, a format from -1 to 254, 0 to 3 channels,
  // or no data. The other eight leave the info as built.
  switch (p.byte() % 12) {
    case 0: KEV_set_3D_sample_data(s, nullptr); return;
    case 1: info.format = static_cast<int32_t>(p.byte()) - 1; break;
    case 2: info.channels = static_cast<int32_t>(p.byte() % 4); break;
    case 3:
      info.data = nullptr;
      info.length = 0;
      break;
    default: break;
  }
  const int32_t r = KEV_set_3D_sample_data(s, &info);
  // Refusal is a legal answer here, as the handle or the info may be bad; only a value other than
  // 0 and 1 is an error.
  if (r != 0 && r != 1) broken("binding result", std::to_string(r));
}

const char* const kMethods[] = {"Buffer.Lock",
                                "Buffer.Unlock",
                                "Buffer.Play",
                                "Buffer.Stop",
                                "Buffer.SetCurrentPosition",
                                "Buffer.GetCurrentPosition",
                                "Buffer.QueryInterface",
                                "Buffer.SetVolume",
                                "Buffer.SetFrequency",
                                "Buffer.Restore",
                                "DirectSound.CreateSoundBuffer",
                                "Primary.QueryInterface",
                                "Buffer3D.SetPosition",
                                "Listener.SetPosition",
                                "Listener.CommitDeferredSettings",
                                "DirectSound.SetSpeakerConfig"};

// Runs the 20 Hz timer one to four times. Before each firing every playing buffer's cursor moves
// on by 4096 to 24576 bytes, wrapping at the buffer's end, so the service finds playback advanced
// by uneven amounts.
void tick_service(Program& p) {
  const int n = 1 + p.byte() % 4;
  for (int i = 0; i < n; ++i) {
    Host::get().advance_clock(50);
    for (scripted::Buffer* b : g_run->device->buffers())
      if (b->playing())
        b->set_play_cursor((b->play_cursor() + 4096u * (1 + p.byte() % 6)) % kStreamBufferBytes);
    Host::get().fire(Host::get().timer_with_frequency(20));
  }
}

// The end-of-stream flag is accepted only together with playing; combined with any other state it
// counts as a broken status.
bool status_defined(uint32_t s) {
  return s == SAMPLE_FREE || s == SAMPLE_DONE || s == SAMPLE_PLAYING || s == SAMPLE_STOPPED ||
         s == (SAMPLE_PLAYING | SAMPLE_EOS_SENT);
}

// Runs after every step. The log is copied after the status queries, so any device calls those
// make are judged as well, under the may_use_device value of the step just run.
void check_step() {
  Host& host = Host::get();
  if (host.lock_depth() != 0) broken("host lock left held");
  if (host.lock_ever_nested()) broken("host lock nested or let go without being held");
  if (!host.mutex_held_by_this_thread()) broken("host mutex not held back");
  if (host.mutex_touched_by_timer()) broken("a timer callback touched the host mutex");
  for (const Sample3D& v : g_pool) {
    if (v.gate.load() != 0) broken("a gate left closed between steps");
    if (g_run->ever_active && !status_defined(v.status)) broken("status", std::to_string(v.status));
  }
  for (Sample3D* s : g_run->slots)
    if (s != nullptr && !status_defined(KEV_3D_sample_status(s))) broken("reported status");
  // Releases: never below zero, never twice; no call after the final one.
  const std::vector<scripted::Call> log = scripted::call_log().calls();
  // Clearing each time keeps calls made while the provider was active from being judged against a
  // later, inactive step.
  scripted::call_log().clear();  // what was seen is remembered in `released`
  for (const scripted::Call& c : log) {
    if (c.object == "host") continue;
    if (!g_run->may_use_device && (c.object == "ds" || c.object == "primary"))
      broken("the host's DirectSound used while inactive", c.object + "." + c.method);
    // The lookup comes before the insert below, so an object's first logged Release passes and
    // anything after it, a second Release included, is reported.
    if (g_run->released.count(c.object) != 0)
      broken("a call after the final Release", c.object + "." + c.method);
    if (c.method == "Release") g_run->released.insert(c.object);
  }
}

void step(Program& p) {
  float a = 0, b = 0, c = 0, d = 0, e = 0, g = 0;
  int32_t i = 0;
  // The modulus must match the number of cases. Changing it, or the order of the cases, gives
  // saved inputs another meaning.
  const uint8_t op = p.byte() % 38;
  // While inactive the provider holds no reference to the host's objects, which the
  // host may free: only an activation may reach them.
  g_run->may_use_device = g_provider.active != 0 || op == 0;
  switch (op) {
    case 0: {
      const int32_t r = KEV_activate(1);
      if (r != KEV_OK && r != KEV_ALREADY && r != KEV_FAILED) broken("activation result");
      if (r == KEV_OK) g_run->ever_active = true;
      break;
    }
    case 1: {
      const int32_t r = KEV_activate(0);
      if (r != KEV_OK && r != KEV_NOT_READY) broken("deactivation result");
      break;
    }
    // The handle being replaced is not released: its voice stays taken, which lets a program fill
    // the pool.
    case 2: g_run->slots[p.byte() % kSlots] = KEV_allocate_3D_sample_handle(); break;
    case 3: KEV_release_3D_sample_handle(sample(p)); break;
    case 4: bind(p); break;
    case 5: KEV_start_3D_sample(sample(p)); break;
    case 6: KEV_stop_3D_sample(sample(p)); break;
    case 7: KEV_resume_3D_sample(sample(p)); break;
    case 8: KEV_end_3D_sample(sample(p)); break;
    case 9: KEV_set_3D_sample_volume(sample(p), p.i32()); break;
    case 10: KEV_set_3D_sample_playback_rate(sample(p), static_cast<uint32_t>(p.i32())); break;
    // Byte values below 200 give an offset within the reach of the blocks bind() makes; the rest
    // give any 32-bit offset.
    case 11: KEV_set_3D_sample_offset(sample(p), p.byte() < 200 ? p.u16() : p.u32()); break;
    case 12: KEV_set_3D_sample_loop_count(sample(p), p.i32()); break;
    case 13: {
      Sample3D* s = sample(p);
      // The two ends are drawn independently, so a block may be reversed, empty, negative or far
      // past the data.
      const int32_t start = p.byte() < 128 ? p.u16() : p.i32();
      const int32_t end = p.byte() < 128 ? p.u16() : p.i32();
      KEV_set_3D_sample_loop_block(s, start, end);
      break;
    }
    case 14: {
      Sample3D* s = sample(p);
      // The results are ignored: what matters is that reading from a bad handle or into a null
      // output does no harm.
      switch (p.byte() % 10) {
        case 0: KEV_3D_sample_volume(s); break;
        case 1: KEV_3D_sample_playback_rate(s); break;
        case 2: KEV_3D_sample_offset(s); break;
        case 3: KEV_3D_sample_length(s); break;
        case 4: KEV_3D_sample_loop_count(s); break;
        case 5: KEV_3D_sample_distances(s, &a, p.byte() & 1 ? &b : nullptr); break;
        case 6: KEV_3D_sample_cone(s, p.byte() & 1 ? &a : nullptr, &b, &i); break;
        case 7: KEV_3D_sample_obstruction(s); break;
        case 8: KEV_3D_sample_occlusion(s); break;
        default: KEV_3D_sample_query_attribute(s, p.i32()); break;
      }
      break;
    }
    case 15: KEV_set_3D_sample_distances(sample(p), p.f(), p.f()); break;
    case 16: {
      Sample3D* s = sample(p);
      const float inner = p.f(), outer = p.f();
      KEV_set_3D_sample_cone(s, inner, outer, p.i32());
      break;
    }
    case 17: KEV_set_3D_sample_obstruction(sample(p), p.f()); break;
    case 18: KEV_set_3D_sample_occlusion(sample(p), p.f()); break;
    case 19: {
      const uint8_t slot = p.byte();
      // The whole byte is the client value and bit 7 also chooses a null callback. The client need
      // not name the slot of the sample it is set on.
      KEV_set_3D_EOS(slot, sample(p), slot & 0x80 ? nullptr : on_end);
      break;
    }
    case 20: {
      ObjectKind* o = object(p);
      a = p.f(), b = p.f(), c = p.f();
      switch (p.byte() % 4) {
        case 0: KEV_set_3D_position(o, a, b, c); break;
        case 1: KEV_set_3D_velocity(o, a, b, c, p.f()); break;
        // Scaled down so that ordinary inputs give small vectors, 200 becoming 0.2, while
        // infinities and NaN pass through unchanged.
        case 2: KEV_set_3D_velocity_vector(o, a / 1000, b / 1000, c / 1000); break;
        default: KEV_set_3D_orientation(o, a, b, c, p.f(), p.f(), p.f()); break;
      }
      break;
    }
    case 21: {
      ObjectKind* o = object(p);
      // When clear, one output pointer is null, a different one in each of the three calls.
      const bool all = p.byte() & 1;
      switch (p.byte() % 3) {
        case 0: KEV_3D_position(o, &a, &b, all ? &c : nullptr); break;
        case 1: KEV_3D_velocity(o, all ? &a : nullptr, &b, &c); break;
        default: KEV_3D_orientation(o, &a, &b, &c, &d, &e, all ? &g : nullptr); break;
      }
      break;
    }
    case 22: KEV_3D_update_position(object(p), p.f()); break;
    case 23: KEV_3D_auto_update_position(object(p), p.i32()); break;
    case 24:
      if (p.byte() & 1)
        KEV_set_3D_speaker_type(p.i32());
      else
        KEV_3D_speaker_type();
      break;
    case 25:
      if (KEV_active_3D_sample_count() > kMaxVoices) broken("active count");
      break;
    case 26:
      KEV_3D_close_listener(object(p));
      KEV_3D_open_object();
      break;
    case 27:
      switch (p.byte() % 7) {
        case 0: KEV_startup(); break;
        case 1: KEV_shutdown(); break;
        case 2:
          // strlen walks to the terminator, so an unterminated text would be caught too.
          if (const char* t = KEV_error())
            if (std::strlen(t) > 200) broken("error text");
          break;
        case 3: PROVIDER_query_attribute(p.i32()); break;
        case 4: KEV_set_provider_preference(static_cast<uint32_t>(p.i32()), p.i32()); break;
        case 5:
          KEV_3D_set_sample_preference(sample(p), static_cast<uint32_t>(p.i32()), p.i32());
          break;
        // i32() reaches -100 and -101 only through four exact raw bytes, so these two attributes
        // get a case of their own.
        default: PROVIDER_query_attribute(-100 - p.byte() % 2); break;
      }
      break;
    case 28:
    // Two case labels double the share of ticks, since streaming and end callbacks move on only
    // when timers run.
    case 29: tick_service(p); break;
    case 30:
      Host::get().advance_clock(50);
      Host::get().fire(Host::get().timer_with_period(100000));
      break;
    // Mostly steps of up to 1785; six of the 256 byte values make a jump of any 32-bit size
    // instead.
    case 31: Host::get().advance_clock(p.byte() < 250 ? p.byte() * 7u : p.u32()); break;
    case 32: {
      auto buffers = g_run->device->buffers();
      // With no buffers the remainder would divide by zero, so the step does nothing.
      if (!buffers.empty())
        buffers[p.byte() % buffers.size()]->set_play_cursor(p.u16() % kStreamBufferBytes);
      break;
    }
    case 33: {
      const char* method = kMethods[p.byte() % (sizeof kMethods / sizeof kMethods[0])];
      // Bit 0 picks the error and bit 7 the long series; otherwise the bits between give one to
      // three failures. 0x05 is a lost buffer three times: 1 + 2 % 3.
      const uint8_t how = p.byte();
      const HRESULT hr = how & 1 ? DSERR_BUFFERLOST : DSERR_GENERIC;
      const size_t times = how & 0x80 ? 12 : 1 + (how >> 1) % 3;  // 12: past the retry bound
      g_run->device->script().push(method, std::vector<HRESULT>(times, hr));
      g_run->scripted += times;
      break;
    }
    case 34: {
      auto buffers = g_run->device->buffers();
      if (!buffers.empty()) buffers[p.byte() % buffers.size()]->short_lock_next(p.u16() % 20000);
      break;
    }
    case 35: {
      static const uint32_t kPrefs[] = {kPrefUseHostLock, kPrefDefaultVolume, kPrefUseDirectSound,
                                        kPrefUseWaveOut};
      Host::get().set_preference(kPrefs[p.byte() % 4], p.i32());
      break;
    }
    case 37:
      // The application frees the library and loads it again.
      DllMain(nullptr, 0, nullptr);
      // Reason 0 is detach and 1 is attach. The slots keep their handles from before the reload,
      // so later steps try them on the fresh library.
      DllMain(nullptr, 1, nullptr);
      break;
    case 36:
      // The host switches its output away from DirectSound and back. It does so only
      // while the provider is not active: activation itself switches it back.
      if (g_provider.active == 0) {
        g_run->host_lost_ds = !g_run->host_lost_ds;
        if (g_run->host_lost_ds)
          Host::get().set_direct_sound(nullptr, nullptr);
        else
          Host::get().set_direct_sound(g_run->device->direct_sound(), g_run->device->primary());
      }
      break;
  }
}

// Valid only straight after a successful deactivation: voices, listener, timers and device
// references must all be gone, whatever the program did before.
void check_end() {
  for (const Sample3D& v : g_pool) {
    if (v.status != SAMPLE_FREE) broken("a voice not free after deactivation");
    if (v.buffer != nullptr || v.buffer3d != nullptr)
      broken("a voice holding buffers after deactivation");
  }
  if (g_listener.object != nullptr) broken("listener not released");
  if (Host::get().timer_with_frequency(20) != 0 || Host::get().timer_with_period(100000) != 0)
    broken("a timer still running after deactivation");
  const std::vector<std::string> left = g_run->device->unbalanced();
  if (!left.empty()) broken("not released exactly once", left.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Returning -1 tells libFuzzer not to add the input to its corpus.
  if (size > 4096) return -1;  // long programs add time, not paths
  Run run;
  g_run = &run;
  // Provider and host are globals that outlive a run, so both are reset before the new device is
  // handed over.
  scripted::reset_provider_state();
  Host::get().reset();
  run.device = std::make_unique<scripted::Device>();
  Host::get().set_direct_sound(run.device->direct_sound(), run.device->primary());
  {
    // The block ends the hold before the resets below, while check_step, which demands the mutex,
    // runs inside it.
    scripted::MutexHold hold;  // as the host holds it around every call
    Program p(data, size);
    while (!p.done()) {
      step(p);
      check_step();
    }
    // The end: the provider is brought to a deactivation that must leave nothing.
    // Scripted failures may still be pending, so activation is tried until it holds.
    Host::get().set_direct_sound(run.device->direct_sound(), run.device->primary());
    run.may_use_device = true;
    // One attempt more than the failures scripted: if each failed activation uses up at least one,
    // the last must succeed. Three failures allow four attempts.
    for (size_t tries = 0; tries <= run.scripted && g_provider.active == 0; ++tries)
      KEV_activate(1);
    check_step();
    // Demanding KEV_OK also catches an activation that never held, since KEV_NOT_READY is refused
    // here though step() accepts it.
    if (KEV_activate(0) != KEV_OK)
      broken("the final deactivation failed", Host::get().last_error());
    check_step();
    check_end();
  }
  // Done while the device and the bound blocks still exist, as they are freed only when run goes
  // out of scope.
  scripted::reset_provider_state();
  Host::get().reset();
  g_run = nullptr;
  return 0;
}
