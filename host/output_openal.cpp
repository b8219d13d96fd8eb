// The host's digital output on Linux: the DirectSound stand-in on the renderer's
// loopback engine, rendered offline on request or, in real time, pulled by an audio
// device at the device's rate and in its layout.
#include "host/device_output.h"
#include "host/host_internal.h"
#include "host/offline_internal.h"
#include "host/output.h"
#include "platform/host_api.h"

namespace {
// What the real-time output renders at when it plays to nothing.
constexpr uint32_t kNullRate = 44100;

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
  RendererOutput(IDirectSound* ds, IDirectSoundBuffer* primary,
                 std::unique_ptr<host::DeviceRender> render = nullptr,
                 std::unique_ptr<host::Device> device = nullptr)
      : ds_(ds), primary_(primary), render_(std::move(render)), device_(std::move(device)) {
    host::output_opened(ds_);
  }
  // A provider uses the objects only while it is active and takes no reference to
  // them, so a closed output frees them at once; buffers a provider still holds
  // keep the renderer alive, silenced, until they are released.
  ~RendererOutput() override {
    if (device_ != nullptr) host::publish_device_state(nullptr);
    device_.reset();  // its thread has stopped rendering when this returns
    render_.reset();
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
  std::unique_ptr<host::DeviceRender> render_;
  std::unique_ptr<host::Device> device_;
};

// At dlclose or exit: a provider that needs this library has been unloaded by now,
// and OpenAL, which this library needs, reports every device still open when it goes.
__attribute__((destructor)) void close_output_at_unload() { NUV_digital_handle_release(nullptr); }

std::unique_ptr<host::Output> failed(const std::string& why) {
  host::output_failed(why);
  return std::make_unique<NoDirectSound>(host::OutputKind::none);
}

// The renderer's objects on a device made by `config`, its primary buffer playing;
// false with `error`.
bool open_renderer(const dsal::DeviceConfig& config, IDirectSound** ds,
                   IDirectSoundBuffer** primary, std::string* error) {
  *ds = dsal::open_direct_sound(config, error);
  if (*ds == nullptr) return false;
  DSBUFFERDESC desc{kBufferDescSize, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0,
                    0, nullptr};
  *primary = nullptr;
  if ((*ds)->SetCooperativeLevel(nullptr, DSSCL_PRIORITY) < 0 ||
      (*ds)->CreateSoundBuffer(&desc, primary, nullptr) < 0) {
    (*ds)->Release();
    *error = "the renderer gave no primary buffer";
    return false;
  }
  (*primary)->Play(0, 0, DSBPLAY_LOOPING);
  return true;
}

// Real time: the device first (its rate and layout make the engine's), then the
// engine, then the device pulls from it.
std::unique_ptr<host::Output> open_device_output() {
  const host::DeviceRequest want = host::device_request();
  std::string error;
  std::unique_ptr<host::Device> device =
      want.name == "null" ? host::open_null_device(want, kNullRate, "plays to nothing")
                          : host::open_pulse_device(want, &error);
  if (device == nullptr) return failed(error);
  const host::DeviceFormat& f = device->format();
  dsal::DeviceConfig config;
  config.loopback = true;
  config.rate = f.rate;
  config.channels = f.channels;
  config.device = true;
  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  if (!open_renderer(config, &ds, &primary, &error)) return failed(error);
  auto state = std::make_shared<host::DeviceState>(f);
  auto render = std::make_unique<host::DeviceRender>(ds, state);
  if (!device->start(render.get(), &error)) {
    device.reset();
    render.reset();
    primary->Release();
    ds->Release();
    return failed(error);
  }
  host::output_failed("");
  host::publish_device_state(state);
  return std::make_unique<RendererOutput>(ds, primary, std::move(render), std::move(device));
}
}  // namespace

std::unique_ptr<host::Output> host::open_output(const OutputRequest& request) {
  // There is no wave-out device here: that mode hands out no DirectSound.
  if (request.wave_out) return std::make_unique<NoDirectSound>(OutputKind::wave_out);
  if (!request.direct_sound) return std::make_unique<NoDirectSound>(OutputKind::none);

  const dsal::DeviceConfig config = output_device_config();
  if (!config.loopback) return open_device_output();
  std::string error;
  IDirectSound* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  if (!open_renderer(config, &ds, &primary, &error)) return failed(error);
  output_failed("");
  return std::make_unique<RendererOutput>(ds, primary);
}
