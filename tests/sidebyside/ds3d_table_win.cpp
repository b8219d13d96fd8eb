// ds3d_table.exe: plays the scenario table on this machine's DirectSound3D. Every
// line it prints reads "@<ms since start> row index=N", for lining the recording up.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/sidebyside/ds3d_table.h"

// Exits with 2 when the device, the primary buffer or the listener cannot be had, 1 when
// play_table reports a refused row, and 0 otherwise.
int main() {
  // Taken before the device opens, so the printed times include setup; the unsigned subtraction
  // below stays right if the millisecond counter wraps.
  const DWORD t0 = timeGetTime();
  IDirectSound* ds = nullptr;
  if (DirectSoundCreate(nullptr, &ds, nullptr) != DS_OK || ds == nullptr) {
    std::printf("error DirectSoundCreate failed\n");
    return 2;
  }
  // DirectSound lets an application set the primary buffer's format only from priority level up,
  // so this must come before SetFormat.
  ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  // The listener is an interface of the primary buffer, available only when that buffer is created
  // with 3D control.
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
  IDirectSoundBuffer* primary = nullptr;
  IDirectSound3DListener* listener = nullptr;
  if (ds->CreateSoundBuffer(&desc, &primary, nullptr) != DS_OK ||
      primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)) !=
          DS_OK) {
    std::printf("error no primary buffer or listener\n");
    return 2;
  }
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  // Two channels of 2 bytes make a 4-byte frame, so a second takes 44100 * 4 = 176400 bytes.
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 44100 * 4;
  primary->SetFormat(&f);
  std::string error;
  const bool ok = sbs::play_table(
      ds, listener, [](DWORD ms) { Sleep(ms); },
      [t0](const std::string& line) {
        std::printf("@%lu %s\n", static_cast<unsigned long>(timeGetTime() - t0), line.c_str());
        std::fflush(stdout);
      },
      &error);
  if (!ok) std::printf("error %s\n", error.c_str());
  listener->Release();
  primary->Release();
  ds->Release();
  return ok ? 0 : 1;
}
