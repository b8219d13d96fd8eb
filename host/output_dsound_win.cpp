// The host's output on Windows: DirectSound with a 3D primary buffer, or wave out
// when the preferences ask for it (then no DirectSound object is handed out).
#include <dsound.h>
#include <mmsystem.h>
#include <windows.h>

#include <cstdio>

#include "host/dsound_checked_win.h"
#include "host/host_app.h"
#include "host/host_internal.h"
#include "host/output.h"
#include "host/timers.h"

namespace {
// Opens sound output from two preference flags and hands it back as an object that owns the device
// until it is destroyed. Both openers ask for the same PCM format and return a NoOutput after
// recording the error text, so a caller gets an object whichever step fails. There is no second
// attempt: when DirectSound cannot be opened, wave out is not tried. A separate entry copies the
// DirectSound and timer counters out for the host's checks.
constexpr DWORD kRate = 44100;
constexpr WORD kChannels = 2;
constexpr WORD kBits = 16;

WAVEFORMATEX output_format() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = kChannels;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = kBits;
  // One frame is 2 * 16 / 8 = 4 bytes, which makes 44100 * 4 = 176400 bytes per second; a PCM
  // format needs both fields to agree with its rate, channels and bits.
  f.nBlockAlign = static_cast<WORD>(kChannels * kBits / 8);
  f.nAvgBytesPerSec = kRate * f.nBlockAlign;
  return f;
}

void report(const char* what, HRESULT hr) {
  char text[128];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", what, static_cast<unsigned long>(hr));
  host::set_error_text(text);
}

class NoOutput final : public host::Output {
 public:
  IDirectSound* direct_sound() const override { return nullptr; }
  IDirectSoundBuffer* primary() const override { return nullptr; }
  host::OutputKind kind() const override { return host::OutputKind::none; }
};

// Takes over one reference to each object and gives both back on destruction, the buffer before
// the device that created it.
class DirectSoundOutput final : public host::Output {
 public:
  DirectSoundOutput(IDirectSound* ds, IDirectSoundBuffer* primary) : ds_(ds), primary_(primary) {}
  ~DirectSoundOutput() override {
    if (primary_ != nullptr) primary_->Release();
    if (ds_ != nullptr) ds_->Release();
  }
  IDirectSound* direct_sound() const override { return ds_; }
  IDirectSoundBuffer* primary() const override { return primary_; }
  host::OutputKind kind() const override { return host::OutputKind::direct_sound; }

 private:
  IDirectSound* ds_;
  IDirectSoundBuffer* primary_;
};

class WaveOutOutput final : public host::Output {
 public:
  explicit WaveOutOutput(HWAVEOUT device) : device_(device) {}
  ~WaveOutOutput() override {
    // waveOutClose refuses while buffers are still queued, so the reset first hands them back.
    waveOutReset(device_);
    waveOutClose(device_);
  }
  IDirectSound* direct_sound() const override { return nullptr; }
  IDirectSoundBuffer* primary() const override { return nullptr; }
  host::OutputKind kind() const override { return host::OutputKind::wave_out; }

 private:
  HWAVEOUT device_;
};

std::unique_ptr<host::Output> open_wave_out() {
  WAVEFORMATEX f = output_format();
  HWAVEOUT device = nullptr;
  const MMRESULT r = waveOutOpen(&device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
  if (r != MMSYSERR_NOERROR) {
    // An MMRESULT is a small positive number, not an HRESULT; the cast only lets report print it,
    // so MMSYSERR_ALLOCATED (4) reads 0x00000004.
    report("waveOutOpen", static_cast<HRESULT>(r));
    return std::make_unique<NoOutput>();
  }
  return std::make_unique<WaveOutOutput>(device);
}

std::unique_ptr<host::Output> open_direct_sound() {
  IDirectSound* ds = nullptr;
  HRESULT hr = DirectSoundCreate(nullptr, &ds, nullptr);
  if (FAILED(hr) || ds == nullptr) {
    report("DirectSoundCreate", hr);
    return std::make_unique<NoOutput>();
  }
  hr = ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
  if (FAILED(hr)) {
    report("SetCooperativeLevel", hr);
    ds->Release();
    return std::make_unique<NoOutput>();
  }
  // A primary buffer must be described with no size and no format, which the zeroed fields give;
  // DSBCAPS_CTRL3D is what lets a 3D listener be obtained from it.
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
  IDirectSoundBuffer* primary = nullptr;
  hr = ds->CreateSoundBuffer(&desc, &primary, nullptr);
  if (FAILED(hr) || primary == nullptr) {
    report("Creating the primary buffer", hr);
    ds->Release();
    return std::make_unique<NoOutput>();
  }
  // The priority level lets the host choose the mix format; a refusal keeps the default.
  WAVEFORMATEX f = output_format();
  primary->SetFormat(&f);
  // What the provider is handed are checked stand-ins: a call after release is counted.
  return std::make_unique<DirectSoundOutput>(host::checked_direct_sound(ds),
                                             host::checked_buffer(primary));
}
}  // namespace

void KEV_CALL QOT_host_checks(HostChecks* out) {
  if (out == nullptr) return;
  const host::DirectSoundChecks ds = host::direct_sound_checks();
  const host::TimerChecks t = host::timer_checks();
  *out = HostChecks{ds.released_calls, ds.alive, t.registered, t.running, t.released_at_unload};
}

std::unique_ptr<host::Output> host::open_output(const OutputRequest& request) {
  // Wave out wins when both flags are set and is also used when neither is; DirectSound needs
  // wave_out false and direct_sound true.
  if (request.wave_out || !request.direct_sound) return open_wave_out();
  return open_direct_sound();
}
