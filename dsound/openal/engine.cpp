// The renderer device behind the stand-in: opening it (a sound card, a loopback
// device, or for quad and 5.1 the loopback stereo mixes of the speaker pairs), the
// process-wide AL lock, speaker configuration and deferred settings.
#define AL_ALEXT_PROTOTYPES
#include "dsound/openal/engine.h"

#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <typeinfo>

namespace dsal {
namespace {
// A pair's stereo mix is rendered this many frames at a time (the mixer's own block).
constexpr uint32_t kScratchFrames = 2048;
// OpenAL Soft fades a change of a voice's parameters in over the first mix after it,
// and crossfades a voice's old and new HRTF filters (with their whole-sample delays)
// over at most the first 128 frames of it: a change followed by a render of a frame
// or two switches filters and delays from one sample to the next, a click, and so
// does a voice moving on a pair of speakers a few degrees apart, or to the next pair.
// On headphones and on pairs, changes wait for a render at least this long, or this
// many frames at most.
constexpr uint32_t kFadeFrames = 128;

std::mutex& al_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
ALCcontext* g_current = nullptr;  // guarded by al_mutex

ALCenum channel_layout(uint32_t channels) {
  switch (channels) {
    case 1: return ALC_MONO_SOFT;
    case 2: return ALC_STEREO_SOFT;
    case 4: return ALC_QUAD_SOFT;
    case 6: return ALC_5POINT1_SOFT;
    case 8: return ALC_7POINT1_SOFT;
    default: return 0;
  }
}

// The attributes of a (re)set device: the loopback's format, HRTF as asked, and no
// output limiter, so levels stay linear and renders comparable. A fixed list: the
// vector this was built in before made GCC's release build warn of overflows it
// could not rule out in the inlined inserts.
struct Attributes {
  ALCint list[13] = {};
  const ALCint* data() const { return list; }
};
// The index of the HRTF data set named `name` in the device's list, or -1.
ALCint hrtf_index(ALCdevice* device, const std::string& name) {
  ALCint n = 0;
  alcGetIntegerv(device, ALC_NUM_HRTF_SPECIFIERS_SOFT, 1, &n);
  for (ALCint i = 0; i < n; ++i) {
    const ALCchar* s = alcGetStringiSOFT(device, ALC_HRTF_SPECIFIER_SOFT, i);
    if (s != nullptr && name == s) return i;
  }
  return -1;
}
// With `device` and HRTF on, the data set chosen, if the device has it.
Attributes device_attributes(const Engine& e, bool hrtf, ALCdevice* device = nullptr) {
  Attributes a;
  int n = 0;
  if (e.config.loopback) {
    const uint32_t channels = e.layout != nullptr ? 2 : e.config.channels;
    for (const ALCint v : {ALC_FORMAT_CHANNELS_SOFT, channel_layout(channels), ALC_FORMAT_TYPE_SOFT,
                           ALC_FLOAT_SOFT, ALC_FREQUENCY, static_cast<ALCint>(e.config.rate)})
      a.list[n++] = v;
  }
  if (const ALCint id = hrtf && device != nullptr && !e.hrtf_wanted.empty()
                            ? hrtf_index(device, e.hrtf_wanted)
                            : -1;
      id >= 0) {
    a.list[n++] = ALC_HRTF_ID_SOFT;
    a.list[n++] = id;
  }
  for (const ALCint v :
       {ALC_HRTF_SOFT, hrtf ? ALC_TRUE : ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0})
    a.list[n++] = v;
  return a;
}

bool load_map_functions(MapFunctions* f) {
  f->storage = reinterpret_cast<decltype(f->storage)>(alGetProcAddress("alBufferStorageSOFT"));
  f->map = reinterpret_cast<decltype(f->map)>(alGetProcAddress("alMapBufferSOFT"));
  f->unmap = reinterpret_cast<decltype(f->unmap)>(alGetProcAddress("alUnmapBufferSOFT"));
  f->flush = reinterpret_cast<decltype(f->flush)>(alGetProcAddress("alFlushMappedBufferSOFT"));
  return f->storage != nullptr && f->map != nullptr && f->unmap != nullptr;
}

uint32_t device_channels(ALCdevice* device, uint32_t fallback) {
  ALCint layout = 0;
  alcGetIntegerv(device, ALC_FORMAT_CHANNELS_SOFT, 1, &layout);
  switch (layout) {
    case ALC_MONO_SOFT: return 1;
    case ALC_STEREO_SOFT: return 2;
    case ALC_QUAD_SOFT: return 4;
    case ALC_5POINT1_SOFT: return 6;
    case ALC_6POINT1_SOFT: return 7;
    case ALC_7POINT1_SOFT: return 8;
    default: return fallback;
  }
}

const char* speaker_name(DWORD config) {
  switch (config & 0xff) {
    case DSSPEAKER_HEADPHONE: return "headphones";
    case DSSPEAKER_MONO: return "mono";
    case DSSPEAKER_QUAD: return "quad";
    case DSSPEAKER_STEREO: return "stereo";
    case DSSPEAKER_SURROUND: return "surround";
    case DSSPEAKER_5POINT1: return "5.1";
    default: return "unknown";
  }
}
uint32_t speakers_of(DWORD config) {
  switch (config & 0xff) {
    case DSSPEAKER_MONO: return 1;
    case DSSPEAKER_QUAD: return 4;
    // Surround is rendered as 5.1, the layout surround speakers have today.
    case DSSPEAKER_SURROUND:
    case DSSPEAKER_5POINT1: return 6;
    default: return 2;
  }
}

void make_current(ALCcontext* context) {
  if (g_current != context) {
    alcMakeContextCurrent(context);
    g_current = context;
  }
}

// Opens one mix: a loopback device (stereo when it is one of a layout's pairs) or the
// sound card, with its context current and set up for DirectSound's laws.
bool open_mix(Engine& e, Mix& m, std::string* why) {
  if (e.config.loopback) {
    m.device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (m.device == nullptr) {
      *why = "the renderer has no loopback device";
      return false;
    }
    const uint32_t channels = e.layout != nullptr ? 2 : e.config.channels;
    if (alcIsRenderFormatSupportedSOFT(m.device, static_cast<ALCsizei>(e.config.rate),
                                       channel_layout(channels), ALC_FLOAT_SOFT) == ALC_FALSE) {
      *why = "the loopback device refuses this rate and channel count";
      return false;
    }
  } else {
    m.device = alcOpenDevice(nullptr);
    if (m.device == nullptr) {
      *why =
          "no audio output device could be opened (no sound card or server; ALSOFT_DRIVERS=null "
          "plays to nothing)";
      return false;
    }
  }
  const Attributes attributes = device_attributes(e, false);
  m.context = alcCreateContext(m.device, attributes.data());
  if (m.context == nullptr) {
    *why = "the renderer refused to make a context";
    return false;
  }
  make_current(m.context);
  // DirectSound's default law: min/d between the distances, clamped outside them.
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alDopplerFactor(1.0f);
  alSpeedOfSound(343.3f);
  return true;
}
}  // namespace

AlLock::AlLock(Engine& engine) : hold_(al_mutex()) { make_current(engine.mixes[0].context); }

void use_mix(Engine& e, int index) { make_current(e.mixes[index].context); }

Engine::~Engine() {
  const std::lock_guard<std::mutex> hold(al_mutex());
  for (Mix& m : mixes) {
    if (m.context != nullptr && g_current == m.context) {
      alcMakeContextCurrent(nullptr);
      g_current = nullptr;
    }
    if (m.context != nullptr) alcDestroyContext(m.context);
    if (m.device != nullptr) alcCloseDevice(m.device);
  }
}

bool finite3(float x, float y, float z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

namespace {
// One pair's stereo mix `s` of `n` frames into its speakers' channels of `out`: the
// first pair written sets every channel, silence in the others; later ones add.
template <uint32_t kChannels>
void spread(float* out, const float* s, uint32_t n, const SpeakerPair& pair, bool first) {
  const uint32_t left = pair.left, right = pair.right;
  if (first) {
    for (uint32_t f = 0; f < n; ++f, out += kChannels, s += 2) {
      for (uint32_t c = 0; c < kChannels; ++c) out[c] = 0.0f;
      out[left] = s[0];
      out[right] = s[1];
    }
    return;
  }
  for (uint32_t f = 0; f < n; ++f, out += kChannels, s += 2) {
    out[left] += s[0];
    out[right] += s[1];
  }
}

// Keeps AL's updates deferred between renders (true) or applied at once (false).
void hold_updates(Engine& e, bool hold) {
  if (hold == e.holding) return;
  e.holding = hold;
  e.held_frames = 0;
  for (int i = 0; i < e.mix_count; ++i) {
    use_mix(e, i);
    if (hold)
      alDeferUpdatesSOFT();
    else
      alProcessUpdatesSOFT();
  }
}

// Whether a render of `frames` applies what waits: not when it is too short to fade
// it in, unless it has waited that long already.
bool updates_due(Engine& e, uint32_t frames) {
  if (!e.holding) return false;
  if (frames < kFadeFrames && e.held_frames < kFadeFrames) {
    e.held_frames += frames;
    return false;
  }
  e.held_frames = 0;
  return true;
}

void apply_updates(Engine& e) {
  for (int i = 0; i < e.mix_count; ++i) {
    use_mix(e, i);
    alProcessUpdatesSOFT();
    alDeferUpdatesSOFT();
  }
}

// Loopback renders are asked for in pieces of any length; a sound card's mixer applies
// changes on its own time.
bool holds_updates(const Engine& e) { return e.config.loopback && (e.hrtf || e.layout != nullptr); }
}  // namespace

std::shared_ptr<Engine> open_engine(const DeviceConfig& config, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::shared_ptr<Engine>();
  };
  auto e = std::make_shared<Engine>();
  e->config = config;
  const std::lock_guard<std::mutex> hold(al_mutex());
  if (config.loopback) {
    if (channel_layout(config.channels) == 0)
      return fail("the renderer cannot render " + std::to_string(config.channels) +
                  " channels (1, 2, 4, 6 or 8)");
    if (config.rate < 8000 || config.rate > 192000)
      return fail("the renderer cannot render at " + std::to_string(config.rate) +
                  " Hz (8000 to 192000)");
    // OpenAL Soft's own quad and 5.1 panners spread a source over speakers it is not
    // between: these layouts are summed from stereo mixes of adjacent pairs instead.
    e->layout = speaker_layout(config.channels);
  }
  e->mix_count = e->layout != nullptr ? e->layout->count : 1;
  std::string why;
  for (int i = 0; i < e->mix_count; ++i)
    if (!open_mix(*e, e->mixes[i], &why)) return fail(why);
  make_current(e->mixes[0].context);
  if (!load_map_functions(&e->fns))
    return fail("the renderer lacks buffer mapping (AL_SOFTX_map_buffer)");
  if (e->layout != nullptr) {
    e->channels = e->layout->channels;
    e->scratch.assign(size_t(kScratchFrames) * 2, 0.0f);
  } else {
    e->channels = device_channels(e->mixes[0].device, config.channels);
  }
  hold_updates(*e, holds_updates(*e));
  choose_placement(*e);
  return e;
}

HRESULT apply_speaker_config(Engine& e, DWORD config) {
  const DWORD kind = config & 0xff;
  if (kind < DSSPEAKER_HEADPHONE || kind > DSSPEAKER_5POINT1) return DSERR_INVALIDPARAM;
  e.speaker_config = config;
  const bool want_hrtf = kind == DSSPEAKER_HEADPHONE;
  // HRTF needs one stereo device: a layout of pairs keeps its placement.
  if (e.layout == nullptr && (want_hrtf != e.hrtf || want_hrtf)) {
    ALCdevice* device = e.mixes[0].device;
    Attributes attributes = device_attributes(e, want_hrtf, device);
    alcResetDeviceSOFT(device, attributes.data());
    ALCint status = ALC_HRTF_DISABLED_SOFT;
    alcGetIntegerv(device, ALC_HRTF_STATUS_SOFT, 1, &status);
    e.hrtf = status == ALC_HRTF_ENABLED_SOFT;
    e.hrtf_status = status;
    if (want_hrtf && !e.hrtf) {
      // Asking for HRTF where it cannot run still changes the stereo panning: reset
      // without it so the fallback is the plain stereo mix.
      std::fprintf(stderr,
                   "renderer: headphones asked, but HRTF is unavailable here (status %d, "
                   "%u channels at %u Hz); rendering plain stereo panning instead\n",
                   status, e.channels, e.config.rate);
      attributes = device_attributes(e, false);
      alcResetDeviceSOFT(device, attributes.data());
    }
  }
  e.hrtf_asked = want_hrtf;
  hold_updates(e, holds_updates(e));
  choose_placement(e);
  // A device's own layout is what it renders, whatever the configuration says; a
  // sound card opened by the renderer does not tell its layout (0 here).
  // Surround on a layout of pairs is that layout, 7.1 too.
  const bool surround_kind = kind == DSSPEAKER_QUAD || kind == DSSPEAKER_SURROUND ||
                             kind == DSSPEAKER_5POINT1;
  if (!e.config.device && e.channels != 0 && speakers_of(config) != e.channels &&
      !(want_hrtf && e.channels == 2) && !(surround_kind && e.layout != nullptr))
    std::fprintf(stderr,
                 "renderer: speaker configuration %s asks for %u speakers, the device "
                 "renders %u channels; the device's layout stays\n",
                 speaker_name(config), speakers_of(config), e.channels);
  return DS_OK;
}

void send_listener(Engine& e, uint32_t mask) {
  const ListenerParams& p = e.listener.current;
  ALfloat v[6];
  // Only a single mix places by OpenAL's listener; pairs are placed by pan.cpp.
  use_mix(e, 0);
  if ((mask & kListenerPosition) != 0) {
    to_al(p.position, v);
    alListenerfv(AL_POSITION, v);
  }
  if ((mask & kListenerVelocity) != 0) {
    to_al(p.velocity, v);
    alListenerfv(AL_VELOCITY, v);
  }
  if ((mask & kListenerOrientation) != 0) {
    to_al(p.front, v);
    to_al(p.top, v + 3);
    alListenerfv(AL_ORIENTATION, v);
  }
  // Panned voices depend on the listener's every parameter, OpenAL's only on the mute.
  if ((mask & kListenerPosition) != 0 || e.pan) update_distance_mutes(e);
}

void update_distance_mutes(Engine& e) {
  for (SecondaryBuffer* b : e.buffers)
    if (b->has_3d()) b->update_gain();
}

void commit_deferred(Engine& e) {
  // Batch everything so the renderer switches to the new state in one mix.
  for (int i = 0; i < e.mix_count; ++i) {
    use_mix(e, i);
    alDeferUpdatesSOFT();
  }
  if (e.listener.dirty != 0) {
    const uint32_t mask = e.listener.dirty;
    e.listener.dirty = 0;
    ListenerParams& cur = e.listener.current;
    const ListenerParams& def = e.listener.deferred;
    if ((mask & kListenerPosition) != 0) cur.position = def.position;
    if ((mask & kListenerVelocity) != 0) cur.velocity = def.velocity;
    if ((mask & kListenerOrientation) != 0) {
      cur.front = def.front;
      cur.top = def.top;
    }
    send_listener(e, mask);
  }
  for (SecondaryBuffer* b : e.buffers) {
    ParamSets<Params3D>& s = b->params();
    if (s.dirty == 0) continue;
    const uint32_t mask = s.dirty;
    s.dirty = 0;
    if ((mask & kPosition) != 0) s.current.position = s.deferred.position;
    if ((mask & kVelocity) != 0) s.current.velocity = s.deferred.velocity;
    if ((mask & kConeAngles) != 0) {
      s.current.inside_angle = s.deferred.inside_angle;
      s.current.outside_angle = s.deferred.outside_angle;
    }
    if ((mask & kConeOrientation) != 0) s.current.cone_orientation = s.deferred.cone_orientation;
    if ((mask & kConeOutsideVolume) != 0) s.current.outside_volume = s.deferred.outside_volume;
    if ((mask & kMinDistance) != 0) s.current.min_distance = s.deferred.min_distance;
    if ((mask & kMaxDistance) != 0) s.current.max_distance = s.deferred.max_distance;
    b->send_3d(mask);
  }
  if (e.holding) return;  // the next render applies them
  for (int i = 0; i < e.mix_count; ++i) {
    use_mix(e, i);
    alProcessUpdatesSOFT();
  }
}

// ---- the public face ----

IDirectSound* open_direct_sound(const DeviceConfig& config, std::string* error) {
  std::shared_ptr<Engine> e = open_engine(config, error);
  if (!e) return nullptr;
  return new DirectSoundObject(std::move(e));
}

namespace {
// DirectSoundObject is final: comparing the type is enough, and cheaper than a cast
// that searches the hierarchy on every rendered block.
DirectSoundObject* ours(IDirectSound* ds) {
  return ds != nullptr && typeid(*ds) == typeid(DirectSoundObject)
             ? static_cast<DirectSoundObject*>(ds)
             : nullptr;
}
}  // namespace

bool render(IDirectSound* ds, float* out, uint32_t frames) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr || out == nullptr || !d->engine().config.loopback) return false;
  Engine& e = d->engine();
  const AlLock hold(e);
  e.rendered += frames;
  const bool apply = updates_due(e, frames);
  if (e.layout == nullptr) {
    if (apply) apply_updates(e);
    alcRenderSamplesSOFT(e.mixes[0].device, out, static_cast<ALCsizei>(frames));
    return true;
  }
  if (apply) {
    for (SecondaryBuffer* b : e.buffers) b->join_pairs();
    apply_updates(e);
  }
  // The pairs some voice plays on: the others hold silence, and nothing in them to
  // keep in step.
  uint32_t sounding = 0;
  for (const SecondaryBuffer* b : e.buffers) sounding |= b->sounding_mixes();
  // Each pair's stereo mix, in step, into its two speakers' channels, the output gone
  // over once per pair heard.
  const uint32_t channels = e.layout->channels;
  if (sounding == 0) std::fill(out, out + size_t(frames) * channels, 0.0f);
  const float* s = e.scratch.data();
  for (uint32_t done = 0; done < frames && sounding != 0;) {
    const uint32_t n = std::min(frames - done, kScratchFrames);
    float* at = out + size_t(done) * channels;
    bool first = true;
    for (int i = 0; i < e.mix_count; ++i) {
      if ((sounding & (1u << i)) == 0) continue;
      alcRenderSamplesSOFT(e.mixes[i].device, e.scratch.data(), static_cast<ALCsizei>(n));
      const SpeakerPair& pair = e.layout->mixes[i];
      switch (channels) {
        case 4: spread<4>(at, s, n, pair, first); break;
        case 6: spread<6>(at, s, n, pair, first); break;
        default: spread<8>(at, s, n, pair, first); break;
      }
      first = false;
    }
    done += n;
  }
  if (apply)
    for (SecondaryBuffer* b : e.buffers) b->leave_pairs();
  return true;
}

uint32_t heard_delay_now(const Engine& e) {
  if (e.heard_delay == 0) return 0;
  const double gone = std::chrono::duration<double>(std::chrono::steady_clock::now() - e.delay_set)
                          .count() *
                      e.config.rate;
  return gone >= e.heard_delay ? 0 : e.heard_delay - static_cast<uint32_t>(gone);
}

void set_heard_delay(IDirectSound* ds, uint32_t frames) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr || !d->engine().config.loopback) return;
  Engine& e = d->engine();
  const AlLock hold(e);
  e.heard_delay = frames;
  e.delay_set = std::chrono::steady_clock::now();
}

uint32_t render_channels(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr) return 0;
  const AlLock hold(d->engine());
  return d->engine().channels;
}

uint32_t render_rate(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr) return 0;
  const AlLock hold(d->engine());
  ALCint rate = 0;
  alcGetIntegerv(d->engine().mixes[0].device, ALC_FREQUENCY, 1, &rate);
  return static_cast<uint32_t>(rate);
}

void suspend(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr || d->engine().config.loopback) return;
  const AlLock hold(d->engine());
  alcDevicePauseSOFT(d->engine().mixes[0].device);
}

bool hrtf_enabled(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr) return false;
  const AlLock hold(d->engine());
  return d->engine().hrtf;
}

std::string renderer_version(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr) return {};
  const AlLock hold(d->engine());
  const ALchar* v = alGetString(AL_VERSION);
  return v != nullptr ? v : "";
}

std::string hrtf_name(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr) return {};
  const AlLock hold(d->engine());
  if (!d->engine().hrtf) return {};
  const ALCchar* s = alcGetString(d->engine().mixes[0].device, ALC_HRTF_SPECIFIER_SOFT);
  return s != nullptr ? s : "";
}

void choose_hrtf(IDirectSound* ds, const std::string& name) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr) return;
  const AlLock hold(d->engine());
  d->engine().hrtf_wanted = name;
}

std::string hrtf_failure(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr) return {};
  const AlLock hold(d->engine());
  const Engine& e = d->engine();
  if (!e.hrtf_asked || e.hrtf) return {};
  if (e.layout != nullptr)
    return "HRTF needs a stereo output; the " + std::to_string(e.channels) + " speakers are panned";
  switch (e.hrtf_status) {
    case ALC_HRTF_UNSUPPORTED_FORMAT_SOFT:
      return "no HRTF data set runs at " + std::to_string(e.config.rate) + " Hz";
    case ALC_HRTF_DENIED_SOFT: return "OpenAL Soft's settings turn HRTF off";
    default: return "OpenAL Soft runs no HRTF here (status " + std::to_string(e.hrtf_status) + ")";
  }
}

std::vector<std::string> hrtf_sets(uint32_t rate) {
  std::vector<std::string> sets;
  const std::lock_guard<std::mutex> hold(al_mutex());
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  if (device == nullptr) return sets;
  // The device at `rate` in stereo, with HRTF (data set `id`, or below 0 its default):
  // the data set it then runs, or "" for none.
  const auto running = [&](ALCint id) {
    ALCint attributes[11] = {ALC_FORMAT_CHANNELS_SOFT,
                             ALC_STEREO_SOFT,
                             ALC_FORMAT_TYPE_SOFT,
                             ALC_FLOAT_SOFT,
                             ALC_FREQUENCY,
                             static_cast<ALCint>(rate),
                             ALC_HRTF_SOFT,
                             ALC_TRUE};
    if (id >= 0) {
      attributes[8] = ALC_HRTF_ID_SOFT;
      attributes[9] = id;
    }
    if (alcResetDeviceSOFT(device, attributes) != ALC_TRUE) return std::string();
    ALCint status = ALC_HRTF_DISABLED_SOFT;
    alcGetIntegerv(device, ALC_HRTF_STATUS_SOFT, 1, &status);
    const ALCchar* name = alcGetString(device, ALC_HRTF_SPECIFIER_SOFT);
    return status == ALC_HRTF_ENABLED_SOFT && name != nullptr ? std::string(name) : std::string();
  };
  const ALCint format[] = {ALC_FORMAT_CHANNELS_SOFT,
                           ALC_STEREO_SOFT,
                           ALC_FORMAT_TYPE_SOFT,
                           ALC_FLOAT_SOFT,
                           ALC_FREQUENCY,
                           static_cast<ALCint>(rate),
                           0};
  ALCcontext* context = alcIsRenderFormatSupportedSOFT(device, static_cast<ALCsizei>(rate),
                                                       ALC_STEREO_SOFT, ALC_FLOAT_SOFT) == ALC_TRUE
                            ? alcCreateContext(device, format)
                            : nullptr;
  if (context != nullptr) {
    const std::string first = running(-1);
    ALCint n = 0;
    alcGetIntegerv(device, ALC_NUM_HRTF_SPECIFIERS_SOFT, 1, &n);
    // A set of another rate is not refused: the device falls back to one of its own.
    // So each is tried, and kept if the device then runs it.
    for (ALCint i = 0; i < n; ++i) {
      const ALCchar* name = alcGetStringiSOFT(device, ALC_HRTF_SPECIFIER_SOFT, i);
      if (name == nullptr) continue;
      const std::string wanted = name;
      if (running(i) == wanted) sets.insert(wanted == first ? sets.begin() : sets.end(), wanted);
    }
    alcDestroyContext(context);
  }
  alcCloseDevice(device);
  return sets;
}

}  // namespace dsal
