// Activation takes over 3D rendering from the host's DirectSound output;
// deactivation gives it back. The speaker type belongs to the whole device.
#include "platform/bracket.h"
#include "platform/callbacks_in_flight.h"
#include "platform/host_api.h"
#include "provider/provider.h"
#include "space/space.h"
#include "voice/voice.h"

namespace {
int32_t activate() {
  // A deactivation under way counts as still active: this call answers as it would
  // before it, and the two never run into each other.
  if (g_provider.active != 0 || g_provider.deactivating != 0) {
    NUV_set_error("KEV provider already activated");
    return KEV_ALREADY;
  }

  // Switch the host's output to DirectSound when it is not on it already.
  bool switch_output = NUV_get_preference(kPrefUseWaveOut) != 0;
  if (!switch_output) switch_output = NUV_get_preference(kPrefUseDirectSound) == 0;
  if (switch_output) {
    NUV_digital_handle_release(nullptr);
    NUV_set_preference(kPrefUseWaveOut, 0);
    NUV_set_preference(kPrefUseDirectSound, 1);
    NUV_digital_handle_reacquire(nullptr);
  }

  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  g_device.direct_sound = nullptr;
  g_device.primary = nullptr;
  NUV_get_DirectSound_info(nullptr, &ds, &primary);
  g_device.direct_sound = ds;
  g_device.primary = primary;
  if (ds == nullptr) {
    NUV_set_error("KEV provider requires NUV_USE_WAVEOUT==NO");
    return KEV_FAILED;
  }

  g_voice_count = kMaxVoices;

  DsBracket b = ds_enter();
  IDirectSound3DListener* listener = nullptr;
  const HRESULT hr = primary == nullptr
                         ? E_NOINTERFACE
                         : primary->QueryInterface(IID_IDirectSound3DListener,
                                                   reinterpret_cast<void**>(&listener));
  if (hr < 0 || listener == nullptr) {
    NUV_set_error("Failed to create DS3D listener object");
    ds_leave(b);
    return KEV_FAILED;
  }
  g_listener.object = listener;
  ds_leave(b);

  ObjectKind* me = &g_listener.token;
  KEV_set_3D_position(me, 0, 0, 0);
  KEV_set_3D_orientation(me, 0, 0, 1, 0, 1, 0);
  KEV_set_3D_velocity_vector(me, 0, 0, 0);

  reset_pool();

  // The timers start only now that the listener and the pool are ready.
  open_callbacks();
  g_provider.updater_timer = NUV_register_timer(position_updater);
  NUV_set_timer_period(g_provider.updater_timer, 100000);
  NUV_start_timer(g_provider.updater_timer);
  g_provider.service_timer = NUV_register_timer(stream_service);
  NUV_set_timer_frequency(g_provider.service_timer, 20);
  NUV_start_timer(g_provider.service_timer);

  g_device.in_use = 1;
  KEV_set_3D_speaker_type(0);
  g_provider.active = 1;
  return KEV_OK;
}

int32_t deactivate() {
  // A second deactivation while one is under way answers as it would after it.
  if (g_provider.active == 0 || g_provider.deactivating != 0) {
    NUV_set_error("KEV provider not activated");
    return KEV_NOT_READY;
  }
  g_provider.deactivating = 1;
  g_device.in_use = 0;
  // No tick may touch a voice or the listener once they are being torn down. A tick
  // that begins from now on does nothing; one already running is waited for here,
  // whether or not the host's stop waits for it (not for the one this thread may be
  // inside: an end-of-sample callback that deactivates). Such a tick's end-of-sample
  // callback may call an entry, which needs the host mutex: it is let go meanwhile, as
  // a gate wait lets it go.
  close_callbacks();
  NUV_unlock_mutex();
  NUV_stop_timer(g_provider.updater_timer);
  NUV_release_timer_handle(g_provider.updater_timer);
  NUV_stop_timer(g_provider.service_timer);
  NUV_release_timer_handle(g_provider.service_timer);
  wait_for_callbacks_in_flight();
  NUV_lock_mutex();

  for (int i = 0; i < voices_in_use(); ++i) free_voice(g_pool[i], FreeWhen::always);

  if (IDirectSound3DListener* listener = g_listener.object) {
    const DsBracket b = ds_enter();
    listener->Release();
    g_listener.object = nullptr;
    ds_leave(b);
  }
  g_provider.active = 0;
  g_provider.deactivating = 0;
  return KEV_OK;
}
}  // namespace

int32_t KEV_CALL KEV_activate(int32_t enable) { return enable != 0 ? activate() : deactivate(); }

void shut_down_for_unload() {
  NUV_lock_mutex();
  if (g_provider.active != 0 && g_provider.deactivating == 0) deactivate();
  NUV_unlock_mutex();
  // Without the host mutex: a callback still running may need it to finish.
  wait_for_callbacks_in_flight();
}

DWORD map_speaker_type(int32_t type) {
  switch (type) {
    case 1: return DSSPEAKER_HEADPHONE;
    case 2: return DSSPEAKER_SURROUND;
    case 3: return DSSPEAKER_QUAD;
    default: return DSSPEAKER_STEREO;
  }
}

void KEV_CALL KEV_set_3D_speaker_type(int32_t type) {
  // While inactive only the type is stored: activation sets stereo anyway, and the
  // host's object may be gone.
  IDirectSound* ds = g_device.in_use != 0 ? g_device.direct_sound.load() : nullptr;
  if (ds == nullptr) {
    g_provider.speaker_type = type;
    return;
  }
  const DsBracket b = ds_enter();
  g_provider.speaker_type = type;
  ds->SetSpeakerConfig(map_speaker_type(type));
  ds_leave(b);
}

int32_t KEV_CALL KEV_3D_speaker_type() { return g_provider.speaker_type; }
