// Binding mono PCM data in the caller's memory to a voice: a fresh 32768-byte
// software 3D stream buffer in the data's format, and the voice's defaults.
#include "platform/bracket.h"
#include "platform/host_api.h"
#include "space/space.h"
#include "voice/voice.h"

namespace {
constexpr DWORD kStreamBufferFlags = DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY |
                                     DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                                     DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_MUTE3DATMAXDISTANCE;
static_assert(kStreamBufferFlags == 0x380B8);

// Bits go to DirectSound untested; DirectSound is the one to refuse them. The rate is
// held to DirectSound's own range first (voice.h), since not every DirectSound
// refuses one outside it. The products are taken in unsigned 32-bit arithmetic so odd
// values wrap, not overflow.
WAVEFORMATEX wave_format(const SampleInfo& info) {
  WAVEFORMATEX f{};
  const auto channels = static_cast<uint32_t>(info.channels);
  const auto bits = static_cast<uint32_t>(info.bits);
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = info.rate;
  f.nAvgBytesPerSec = (channels * bits * info.rate) >> 3;
  f.nBlockAlign = static_cast<WORD>(static_cast<int32_t>(channels * bits) / 8);
  f.wBitsPerSample = static_cast<WORD>(info.bits);
  f.cbSize = 0;
  return f;
}

IDirectSoundBuffer* create_stream_buffer(WAVEFORMATEX& format) {
  DSBUFFERDESC desc{};
  desc.dwSize = kBufferDescSize;
  desc.dwFlags = kStreamBufferFlags;
  desc.dwBufferBytes = kStreamBufferBytes;
  desc.dwReserved = 0;
  desc.lpwfxFormat = &format;

  IDirectSoundBuffer* buffer = nullptr;
  const DsBracket b = ds_enter();
  // While inactive the host's object may be gone: no buffer, as if it refused.
  IDirectSound* ds = g_device.in_use != 0 ? g_device.direct_sound.load() : nullptr;
  // A rate outside DirectSound's range is refused here as DirectSound refuses it.
  if (!buffer_rate_in_range(format.nSamplesPerSec)) ds = nullptr;
  const HRESULT hr =
      ds == nullptr ? DSERR_INVALIDCALL : ds->CreateSoundBuffer(&desc, &buffer, nullptr);
  if (hr < 0 || buffer == nullptr) {
    NUV_set_error("Could not create secondary DS buffer");
    ds_leave(b);
    return nullptr;
  }
  ds_leave(b);
  return buffer;
}
}  // namespace

int32_t KEV_CALL KEV_set_3D_sample_data(Sample3D* s, const SampleInfo* info) {
  Sample3D* v = voice_from_handle(s);
  if (v == nullptr || v->status == SAMPLE_FREE) return 0;
  if (info == nullptr) return 0;  // nothing to bind; the voice stays as it is
  if (info->format != kFormatLinearPcm) {
    NUV_set_error("Not linear PCM data");
    return 0;
  }
  if (info->channels != 1) {
    NUV_set_error("Not monaural data");
    return 0;
  }

  // A callback belongs to the data it was set for.
  v->eos_callback = nullptr;
  gate_enter(*v);
  // A voice released (or deactivated) while this call waited stays free: no
  // data, no buffers.
  if (v->status == SAMPLE_FREE) {
    gate_leave(*v);
    return 0;
  }

  // Releasing the old buffers also ends whatever they were playing.
  release_buffers(*v);
  if (v->data != info->data) data_unbound(*v);
  init_voice(*v);
  v->bytes_per_sample = info->bits / 8;
  v->data = static_cast<const uint8_t*>(info->data);
  v->length = info->length;
  v->position = 0;
  v->drain_count = 0;
  v->loop_count = 1;
  v->loop_start = 0;
  v->loop_end = kEndOfData;
  v->volume = NUV_get_preference(kPrefDefaultVolume);
  v->playback_rate = info->rate;
  v->status = SAMPLE_DONE;

  WAVEFORMATEX format = wave_format(*info);
  v->buffer = nullptr;
  IDirectSoundBuffer* buffer = create_stream_buffer(format);
  if (buffer == nullptr) {
    gate_leave(*v);
    return 0;
  }
  v->buffer = buffer;

  v->buffer3d = nullptr;
  IDirectSound3DBuffer* b3 = nullptr;
  DsBracket b = ds_enter();
  const HRESULT hr =
      buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3));
  ds_leave(b);
  if (hr < 0 || b3 == nullptr) {
    // The new buffer stays with the voice; it is released at the next binding.
    NUV_set_error("Could not obtain IDirectSound3DBuffer interface");
    gate_leave(*v);
    return 0;
  }
  v->buffer3d = b3;

  // The defaults go through the ordinary entries, none of which takes the gate.
  KEV_set_3D_sample_distances(v, 200.0f, 1.0f);
  KEV_set_3D_sample_volume(v, v->volume);
  KEV_set_3D_sample_obstruction(v, 0.0f);
  KEV_set_3D_sample_occlusion(v, 0.0f);
  KEV_set_3D_orientation(&v->kind, 0, 0, 1, 0, 1, 0);
  KEV_set_3D_velocity_vector(&v->kind, 0, 0, 0);
  KEV_set_3D_sample_cone(v, 360.0f, 360.0f, 127);

  gate_leave(*v);
  return 1;
}
