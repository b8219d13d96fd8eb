// ds3d_table_offline: plays the scenario table on the renderer's loopback device and
// writes what it renders (44100 Hz, 16-bit, stereo as the null sink records, or the
// speaker layout of CHANNELS: 4 quad, 6 5.1, 8 7.1) with the same log lines as the Win32
// program, in rendered time.
//   ds3d_table_offline OUT.wav OUT.log [CHANNELS]
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dsound/openal/openal_dsound.h"
#include "tests/sidebyside/ds3d_table.h"

int main(int argc, char** argv) {
  const uint32_t channels = argc == 4 ? static_cast<uint32_t>(std::atoi(argv[3])) : 2;
  if ((argc != 3 && argc != 4) || channels == 0) {
    std::fprintf(stderr, "usage: ds3d_table_offline OUT.wav OUT.log [CHANNELS]\n");
    return 2;
  }
  constexpr uint32_t kRate = 44100;
  std::string error;
  IDirectSound* ds = dsal::open_direct_sound({true, kRate, channels}, &error);
  if (ds == nullptr) {
    std::fprintf(stderr, "ds3d_table_offline: %s\n", error.c_str());
    return 2;
  }
  DSBUFFERDESC desc{kBufferDescSize, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr};
  IDirectSoundBuffer* primary = nullptr;
  IDirectSound3DListener* listener = nullptr;
  if (ds->CreateSoundBuffer(&desc, &primary, nullptr) != DS_OK ||
      primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)) !=
          DS_OK) {
    std::fprintf(stderr, "ds3d_table_offline: no primary buffer or listener\n");
    return 2;
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = static_cast<int>(channels);
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(argv[1], SFM_WRITE, &info);
  std::ofstream log(argv[2]);
  if (out == nullptr || !log) {
    std::fprintf(stderr, "ds3d_table_offline: cannot write %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  uint64_t frames_done = 0;
  std::vector<float> block;
  const bool ok = sbs::play_table(
      ds, listener,
      [&](DWORD ms) {
        const auto frames = static_cast<uint32_t>(uint64_t(ms) * kRate / 1000);
        block.assign(size_t(frames) * channels, 0.0f);
        dsal::render(ds, block.data(), frames);
        sf_writef_float(out, block.data(), frames);
        frames_done += frames;
      },
      [&](const std::string& line) {
        log << '@' << frames_done * 1000 / kRate << ' ' << line << '\n';
      },
      &error);
  sf_close(out);
  if (!ok) std::fprintf(stderr, "ds3d_table_offline: %s\n", error.c_str());
  listener->Release();
  primary->Release();
  ds->Release();
  return ok ? 0 : 1;
}
