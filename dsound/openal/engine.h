// Records of the DirectSound stand-in on OpenAL Soft: the shared engine (its ALC
// devices and contexts), the 3D parameter sets and the objects that implement the
// DirectSound interfaces. One file per interface implements them.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dsound/openal/openal_dsound.h"
#include "platform/dsound_api.h"

// The mapping extension's flags word (not in the installed headers: it is experimental).
using ALbitfield = unsigned int;
#include "platform/dsound_api.h"

namespace dsal {

// Results DirectSound gives that the shared declarations do not name.
inline constexpr HRESULT kErrNoAggregation = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT kErrControlUnavail = static_cast<HRESULT>(0x8878001Eu);
inline constexpr HRESULT kErrPrioLevelNeeded = static_cast<HRESULT>(0x887800A0u);
inline constexpr DWORD kLockFromWriteCursor = 1;
inline constexpr DWORD kLockEntireBuffer = 2;
inline constexpr DWORD kFrequencyOriginal = 0;
inline constexpr DWORD kFrequencyMin = 100;
inline constexpr DWORD kFrequencyMax = 200000;  // DSBFREQUENCY_MAX of the DirectX 9 headers
inline constexpr DWORD kBufferBytesMin = 4;
inline constexpr DWORD kBufferBytesMax = 0x0FFFFFFF;
inline constexpr DWORD kBufferDescSizeWith3D = 36;
inline constexpr float kDefaultMaxDistance = 1e9f;

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// One buffer's 3D parameters, in DirectSound's terms (left-handed, per second).
struct Params3D {
  Vec3 position;
  Vec3 velocity;
  Vec3 cone_orientation{0, 0, 1};
  DWORD inside_angle = 360;
  DWORD outside_angle = 360;
  LONG outside_volume = 0;
  float min_distance = 1.0f;
  float max_distance = kDefaultMaxDistance;
};
enum Param3D : uint32_t {
  kPosition = 1u << 0,
  kVelocity = 1u << 1,
  kConeAngles = 1u << 2,
  kConeOrientation = 1u << 3,
  kConeOutsideVolume = 1u << 4,
  kMinDistance = 1u << 5,
  kMaxDistance = 1u << 6,
  kAll3D = 0x7f,
};

struct ListenerParams {
  Vec3 position;
  Vec3 velocity;
  Vec3 front{0, 0, 1};
  Vec3 top{0, 1, 0};
};
enum ListenerParam : uint32_t {
  kListenerPosition = 1u << 0,
  kListenerVelocity = 1u << 1,
  kListenerOrientation = 1u << 2,
  kListenerAll = 0x7,
};

// The parameters in force and the deferred ones, with a dirty bit per parameter.
template <class P>
struct ParamSets {
  P current;
  P deferred;
  uint32_t dirty = 0;
};

class SecondaryBuffer;
class PrimaryBuffer;

// The experimental buffer-mapping entry points, looked up at run time.
struct MapFunctions {
  void(AL_APIENTRY* storage)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei, ALbitfield) = nullptr;
  void*(AL_APIENTRY* map)(ALuint, ALsizei, ALsizei, ALbitfield) = nullptr;
  void(AL_APIENTRY* unmap)(ALuint) = nullptr;
  void(AL_APIENTRY* flush)(ALuint, ALsizei, ALsizei) = nullptr;
};

// One stereo mix of a speaker layout: its outputs go to two of the layout's channels,
// the speakers at `left_deg` and, clockwise from it, `right_deg` (degrees right of ahead).
struct SpeakerPair {
  uint32_t left, right;
  double left_deg, right_deg;
};
inline constexpr int kMaxMixes = 8;
// A loopback layout of more than two speakers, rendered as stereo mixes summed into
// its channels (layouts.cpp): mixes[0] is the front left/right pair, which buffers
// without 3D control play on as on stereo; 3D voices play on mixes[first_3d..count),
// the pairs of adjacent speakers around the listener, each voice only on the pair the
// law gives it a gain on.
struct SpeakerLayout {
  uint32_t channels;
  int count;
  int first_3d;
  SpeakerPair mixes[kMaxMixes];
};
const SpeakerLayout* speaker_layout(uint32_t channels);  // null: not rendered by pairs

// One ALC device and its context.
struct Mix {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
};

// One renderer device, or the stereo mixes of a layout. Every field below, and every
// AL call, is guarded by the process-wide AL lock (AlLock): AL's current context is
// process-wide too.
struct Engine {
  Mix mixes[kMaxMixes];
  int mix_count = 1;
  const SpeakerLayout* layout = nullptr;  // set when the channels are mixes of pairs
  std::vector<float> scratch;             // one stereo mix's render, for summing
  DeviceConfig config;
  uint32_t channels = 2;  // what the device renders now
  DWORD speaker_config = DSSPEAKER_STEREO;
  bool pan = false;  // voices placed by pan.cpp (stereo or pairs), not by OpenAL Soft's panner
  bool hrtf = false;
  std::string hrtf_wanted;  // the data set headphones run, by name; empty: the default
  bool hrtf_asked = false;  // headphones: what the renderer said of HRTF then
  ALCint hrtf_status = 0;
  // Loopback renders whose changes wait for a render long enough to fade them in
  // (engine.cpp): AL's updates stay deferred between renders, and frames rendered
  // since the last were applied.
  bool holding = false;
  uint32_t held_frames = 0;
  // Frames rendered so far, and of them those still on their way to the ear as of
  // `delay_set` (set_heard_delay).
  uint64_t rendered = 0;
  uint32_t heard_delay = 0;
  std::chrono::steady_clock::time_point delay_set;
  MapFunctions fns;
  std::vector<SecondaryBuffer*> buffers;  // every live secondary buffer
  PrimaryBuffer* primary = nullptr;       // the one primary object while it lives
  ParamSets<ListenerParams> listener;

  ~Engine();
};

// Takes the AL lock and makes the engine's first context current.
class AlLock {
 public:
  explicit AlLock(Engine& engine);
  ~AlLock() = default;
  AlLock(const AlLock&) = delete;
  AlLock& operator=(const AlLock&) = delete;

 private:
  std::lock_guard<std::mutex> hold_;
};

// Engine operations (engine.cpp); the caller holds the AL lock.
// Makes mix `index`'s context current.
void use_mix(Engine& engine, int index);
std::shared_ptr<Engine> open_engine(const DeviceConfig& config, std::string* error);
HRESULT apply_speaker_config(Engine& engine, DWORD config);
// Applies what is dirty in the listener's and every buffer's deferred set.
void commit_deferred(Engine& engine);
// Sends the listener's parameters in `mask` (from its current set) to the renderer.
void send_listener(Engine& engine, uint32_t mask);
// Mutes or unmutes every buffer that asks for muting beyond its maximum distance.
// Placement (pan.cpp): by stereo pan where DirectSound renders by panning (one or two
// channels, no HRTF), else by OpenAL Soft's own 3D panner; switches every buffer over.
void choose_placement(Engine& engine);
void update_distance_mutes(Engine& engine);
// Frames rendered and not yet heard, now.
uint32_t heard_delay_now(const Engine& engine);

// DirectSound vectors are left-handed: OpenAL's right-handed frame negates z.
inline void to_al(const Vec3& v, ALfloat out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = -v.z;
}
inline float db100_to_gain(LONG hundredths) {
  return hundredths <= DSBVOLUME_MIN ? 0.0f
                                     : static_cast<float>(std::pow(10.0, hundredths / 2000.0));
}
bool finite3(float x, float y, float z);

class DirectSoundObject final : public IDirectSound {
 public:
  explicit DirectSoundObject(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  virtual ~DirectSoundObject() = default;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                            IUnknown* outer) override;
  HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
  HRESULT GetSpeakerConfig(LPDWORD config) override;
  HRESULT SetSpeakerConfig(DWORD config) override;

  Engine& engine() { return *engine_; }

 private:
  std::shared_ptr<Engine> engine_;
  std::atomic<ULONG> refs_{1};
};

// The primary buffer; with 3D control it also is the listener.
class PrimaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DListener {
 public:
  PrimaryBuffer(std::shared_ptr<Engine> engine, DWORD flags)
      : engine_(std::move(engine)), flags_(flags) {}
  virtual ~PrimaryBuffer();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDirectSoundBuffer (primary_buffer.cpp)
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetFrequency(LPDWORD frequency) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2,
               LPDWORD bytes2, DWORD flags) override;
  HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID ptr1, DWORD bytes1, LPVOID ptr2, DWORD bytes2) override;
  HRESULT Restore() override;
  // IDirectSound3DListener (listener.cpp)
  HRESULT CommitDeferredSettings() override;
  HRESULT SetOrientation(D3DVALUE front_x, D3DVALUE front_y, D3DVALUE front_z, D3DVALUE top_x,
                         D3DVALUE top_y, D3DVALUE top_z, DWORD apply) override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;

  void add_ref_locked() { refs_.fetch_add(1); }

 private:
  std::shared_ptr<Engine> engine_;
  DWORD flags_;
  LONG volume_ = 0;
  bool playing_ = false;
  std::atomic<ULONG> refs_{1};
};

// A secondary buffer: a ring of bytes the renderer plays in a loop; with 3D control
// it also is its own IDirectSound3DBuffer (one reference count for both).
class SecondaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DBuffer {
 public:
  SecondaryBuffer(std::shared_ptr<Engine> engine, DWORD flags, const WAVEFORMATEX& format,
                  DWORD bytes);
  virtual ~SecondaryBuffer();
  // Makes the AL source and the mapped ring; false when the renderer refuses.
  bool create();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDirectSoundBuffer (secondary_buffer.cpp)
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetFrequency(LPDWORD frequency) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2,
               LPDWORD bytes2, DWORD flags) override;
  HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT SetFrequency(DWORD frequency) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID ptr1, DWORD bytes1, LPVOID ptr2, DWORD bytes2) override;
  HRESULT Restore() override;
  // IDirectSound3DBuffer (buffer_3d.cpp)
  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override;
  HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override;
  HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;

  // Used by the engine with the AL lock held.
  bool has_3d() const { return (flags_ & DSBCAPS_CTRL3D) != 0; }
  void send_3d(uint32_t mask);  // the parameters in `mask`, from the current set
  void update_gain();           // volume and the beyond-maximum mute
  void set_placement();         // the renderer's source set up for the engine's placement
  ParamSets<Params3D>& params() { return params_; }
  // On a layout of pairs (pair_moves.cpp), as a render applies what waited: before it,
  // the voice joins the pairs the law gives it a gain on, at the frame and resampler
  // phase of the pair it plays on; after it, the pairs it has faded out of let it go.
  void join_pairs();
  void leave_pairs();
  // The engine's mixes this buffer's sources play on now (bit per mix).
  uint32_t sounding_mixes() const;

 private:
  // The frame being heard (`play`) and the one the mix has reached (`mixed`).
  HRESULT play_cursor_locked(DWORD* play, DWORD* mixed = nullptr);
  DWORD heard_lag(DWORD ring_frames) const;
  bool muted_beyond_max() const;
  float rate_pitch() const;                 // the playback rate over the format's rate
  void place_by_pan();                      // position, gain and pitch of a panned voice (pan.cpp)
  void place_joining(ALuint source) const;  // what place_by_pan gave the wanted pair
  // Stores (immediate: also sends) one parameter change made by `set`.
  template <class F>
  HRESULT change(uint32_t bit, DWORD apply, F set);

  // The buffer's source and mapped storage on one mix. A source that is on plays (or
  // is paused) with the buffer, in step with its others, its ring a copy of the
  // first's; one that is off is stopped and its ring left as it was.
  struct MixVoice {
    ALuint source = 0;
    ALuint buffer = 0;
    uint8_t* ring = nullptr;
    bool on = false;
  };
  // Calls f(source, index) for the buffer's sources that are on, that mix current.
  template <class F>
  void each_source(F f);
  // The same for every source, on or off.
  template <class F>
  void every_source(F f);
  // Turns on (or off) the sources of the mixes wanted (or not) while not playing.
  void settle_pairs();
  // Turns one mix's source on: its ring, its placement, its loop flag, at `offset`
  // frames (fraction included), playing if `play`.
  void join(int index, double offset, bool play);
  // The source on the buffer's first mix, that mix current: it gives the play cursor.
  ALuint lead_source();

  std::shared_ptr<Engine> engine_;
  DWORD flags_;
  WAVEFORMATEX format_;
  DWORD bytes_;
  // One voice per mix it plays on, all fed the same bytes and playing in step: the
  // first mix's ring is the one Lock hands out, Unlock copies it to the others.
  MixVoice voices_[kMaxMixes];
  int first_mix_ = 0;
  int mix_count_ = 1;
  // The mixes the law gives the voice a gain on (bit per index in voices_), and what
  // a joining one's source gets: its place on the pair, its gain and pitch.
  uint32_t wanted_ = 1;
  double join_r_ = 0, join_gain_ = 0;
  float pitch_ = 1;
  uint8_t* ring_ = nullptr;  // voices_[0].ring
  LONG volume_ = 0;
  DWORD frequency_ = 0;  // as set; 0 = the format's own rate
  bool playing_ = false;
  bool looping_ = false;
  DWORD stopped_at_ = 0;  // the cursor kept while not playing
  uint64_t played_from_ = 0;  // the engine's rendered frames when it last began to play
  ParamSets<Params3D> params_;
  std::atomic<ULONG> refs_{1};
};

template <class F>
void SecondaryBuffer::each_source(F f) {
  for (int i = 0; i < mix_count_; ++i) {
    if (!voices_[i].on) continue;
    use_mix(*engine_, first_mix_ + i);
    f(voices_[i].source, i);
  }
}
template <class F>
void SecondaryBuffer::every_source(F f) {
  for (int i = 0; i < mix_count_; ++i) {
    use_mix(*engine_, first_mix_ + i);
    f(voices_[i].source, i);
  }
}
inline ALuint SecondaryBuffer::lead_source() {
  int i = 0;
  while (i + 1 < mix_count_ && !voices_[i].on) ++i;
  use_mix(*engine_, first_mix_ + i);
  return voices_[i].source;
}

}  // namespace dsal
