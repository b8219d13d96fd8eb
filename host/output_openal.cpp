// The host's digital output on Linux: the DirectSound stand-in on the renderer, on
// the default audio device or, while rendering offline, on a loopback device.
#include "host/host_internal.h"
#include "host/offline_internal.h"
#include "host/output.h"
#include "platform/host_api.h"

namespace {

class NoDirectSound final : public host::Output {
 public:
  explicit NoDirectSound(host::OutputKind kind) : kind_(kind) {}
  IDirectSound* direct_sound() const override { return nullptr; }
  IDirectSoundBuffer* primary() const override { return nullptr; }
  host::OutputKind kind() const override { return kind_; }

 private:
  host::OutputKind kind_;
};

class RendererOutput final : public host::Output {
 public:
  RendererOutput(IDirectSound* ds, IDirectSoundBuffer* primary) : ds_(ds), primary_(primary) {
    host::output_opened(ds_);
  }
  // A provider uses the objects only while it is active and takes no reference to
  // them, so a closed output frees them at once; buffers a provider still holds
  // keep the renderer alive, silenced, until they are released.
  ~RendererOutput() override {
    host::output_closed(ds_);
    dsal::suspend(ds_);
    primary_->Release();
    ds_->Release();
  }
  IDirectSound* direct_sound() const override { return ds_; }
  IDirectSoundBuffer* primary() const override { return primary_; }
  host::OutputKind kind() const override { return host::OutputKind::direct_sound; }

 private:
  IDirectSound* ds_;
  IDirectSoundBuffer* primary_;
};

// At dlclose or exit: a provider that needs this library has been unloaded by now,
// and OpenAL, which this library needs, reports every device still open when it goes.
__attribute__((destructor)) void close_output_at_unload() { NUV_digital_handle_release(nullptr); }

}  // namespace

std::unique_ptr<host::Output> host::open_output(const OutputRequest& request) {
  // There is no wave-out device here: that mode hands out no DirectSound.
  if (request.wave_out) return std::make_unique<NoDirectSound>(OutputKind::wave_out);
  if (!request.direct_sound) return std::make_unique<NoDirectSound>(OutputKind::none);

  std::string error;
  IDirectSound* ds = dsal::open_direct_sound(output_device_config(), &error);
  if (ds == nullptr) {
    output_failed(error);
    return std::make_unique<NoDirectSound>(OutputKind::none);
  }
  DSBUFFERDESC desc{kBufferDescSize, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0,
                    0, nullptr};
  IDirectSoundBuffer* primary = nullptr;
  if (ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY) < 0 ||
      ds->CreateSoundBuffer(&desc, &primary, nullptr) < 0) {
    ds->Release();
    output_failed("the renderer gave no primary buffer");
    return std::make_unique<NoDirectSound>(OutputKind::none);
  }
  primary->Play(0, 0, DSBPLAY_LOOPING);
  output_failed("");
  return std::make_unique<RendererOutput>(ds, primary);
}
