// The renderer device behind the stand-in: opening it (a sound card or a loopback
// device), the process-wide AL lock, speaker configuration and deferred settings.
#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>

#include <cmath>
#include <cstdio>

#include "dsound/openal/engine.h"

namespace dsal {
namespace {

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
// output limiter, so levels stay linear and renders comparable.
std::vector<ALCint> device_attributes(const Engine& e, bool hrtf) {
  std::vector<ALCint> a;
  if (e.config.loopback) {
    a.insert(a.end(), {ALC_FORMAT_CHANNELS_SOFT, channel_layout(e.config.channels),
                       ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT, ALC_FREQUENCY,
                       static_cast<ALCint>(e.config.rate)});
  }
  a.insert(a.end(), {ALC_HRTF_SOFT, hrtf ? ALC_TRUE : ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT,
                     ALC_FALSE, 0});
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
}  // namespace

AlLock::AlLock(Engine& engine) : hold_(al_mutex()) {
  if (g_current != engine.context) {
    alcMakeContextCurrent(engine.context);
    g_current = engine.context;
  }
}

Engine::~Engine() {
  const std::lock_guard<std::mutex> hold(al_mutex());
  if (g_current == context) {
    alcMakeContextCurrent(nullptr);
    g_current = nullptr;
  }
  if (context != nullptr) alcDestroyContext(context);
  if (device != nullptr) alcCloseDevice(device);
}

bool finite3(float x, float y, float z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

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
    e->device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (e->device == nullptr) return fail("the renderer has no loopback device");
    if (alcIsRenderFormatSupportedSOFT(e->device, static_cast<ALCsizei>(config.rate),
                                       channel_layout(config.channels),
                                       ALC_FLOAT_SOFT) == ALC_FALSE)
      return fail("the loopback device refuses this rate and channel count");
  } else {
    e->device = alcOpenDevice(nullptr);
    if (e->device == nullptr) return fail("no audio output device could be opened (no sound card or server; ALSOFT_DRIVERS=null plays to nothing)");
  }
  const std::vector<ALCint> attributes = device_attributes(*e, false);
  e->context = alcCreateContext(e->device, attributes.data());
  if (e->context == nullptr) return fail("the renderer refused to make a context");
  alcMakeContextCurrent(e->context);
  g_current = e->context;
  if (!load_map_functions(&e->fns))
    return fail("the renderer lacks buffer mapping (AL_SOFTX_map_buffer)");
  // DirectSound's default law: min/d between the distances, clamped outside them.
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alDopplerFactor(1.0f);
  alSpeedOfSound(343.3f);
  e->channels = device_channels(e->device, config.channels);
  choose_placement(*e);
  return e;
}

HRESULT apply_speaker_config(Engine& e, DWORD config) {
  const DWORD kind = config & 0xff;
  if (kind < DSSPEAKER_HEADPHONE || kind > DSSPEAKER_5POINT1) return DSERR_INVALIDPARAM;
  e.speaker_config = config;
  const bool want_hrtf = kind == DSSPEAKER_HEADPHONE;
  if (want_hrtf != e.hrtf || want_hrtf) {
    std::vector<ALCint> attributes = device_attributes(e, want_hrtf);
    alcResetDeviceSOFT(e.device, attributes.data());
    ALCint status = ALC_HRTF_DISABLED_SOFT;
    alcGetIntegerv(e.device, ALC_HRTF_STATUS_SOFT, 1, &status);
    e.hrtf = status == ALC_HRTF_ENABLED_SOFT;
    if (want_hrtf && !e.hrtf) {
      // Asking for HRTF where it cannot run still changes the stereo panning: reset
      // without it so the fallback is the plain stereo mix.
      std::fprintf(stderr,
                   "renderer: headphones asked, but HRTF is unavailable here (status %d, "
                   "%u channels at %u Hz); rendering plain stereo panning instead\n",
                   status, e.channels, e.config.rate);
      attributes = device_attributes(e, false);
      alcResetDeviceSOFT(e.device, attributes.data());
    }
  }
  choose_placement(e);
  // A real-time device does not tell its layout (0 here): nothing to compare then.
  if (e.channels != 0 && speakers_of(config) != e.channels && !(want_hrtf && e.channels == 2))
    std::fprintf(stderr,
                 "renderer: speaker configuration %s asks for %u speakers, the device "
                 "renders %u channels; the device's layout stays\n",
                 speaker_name(config), speakers_of(config), e.channels);
  return DS_OK;
}

void send_listener(Engine& e, uint32_t mask) {
  const ListenerParams& p = e.listener.current;
  ALfloat v[6];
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
  alDeferUpdatesSOFT();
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
  alProcessUpdatesSOFT();
}

// ---- the public face ----

IDirectSound* open_direct_sound(const DeviceConfig& config, std::string* error) {
  std::shared_ptr<Engine> e = open_engine(config, error);
  if (!e) return nullptr;
  return new DirectSoundObject(std::move(e));
}

namespace {
DirectSoundObject* ours(IDirectSound* ds) { return dynamic_cast<DirectSoundObject*>(ds); }
}  // namespace

bool render(IDirectSound* ds, float* out, uint32_t frames) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr || out == nullptr || !d->engine().config.loopback) return false;
  Engine& e = d->engine();
  const AlLock hold(e);
  alcRenderSamplesSOFT(e.device, out, static_cast<ALCsizei>(frames));
  return true;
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
  alcGetIntegerv(d->engine().device, ALC_FREQUENCY, 1, &rate);
  return static_cast<uint32_t>(rate);
}

void suspend(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr || d->engine().config.loopback) return;
  const AlLock hold(d->engine());
  alcDevicePauseSOFT(d->engine().device);
}

bool hrtf_enabled(IDirectSound* ds) {
  DirectSoundObject* d = ours(ds);
  if (d == nullptr) return false;
  const AlLock hold(d->engine());
  return d->engine().hrtf;
}

}  // namespace dsal
