// Until a renderer is built in, the host's output on Linux hands out no DirectSound.
#include "host/host_internal.h"
#include "host/output.h"

namespace {
class NoOutput final : public host::Output {
 public:
  IDirectSound* direct_sound() const override { return nullptr; }
  IDirectSoundBuffer* primary() const override { return nullptr; }
  host::OutputKind kind() const override { return host::OutputKind::none; }
};
}  // namespace

std::unique_ptr<host::Output> host::open_output(const OutputRequest&) {
  return std::make_unique<NoOutput>();
}
