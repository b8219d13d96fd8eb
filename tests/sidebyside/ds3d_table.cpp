// The scenarios, one per line, and the player that runs them on any DirectSound.
#include "tests/sidebyside/ds3d_table.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sbs {
namespace {
// 16384 frames of 16-bit mono. fill_tone fits whole periods to this length, so the tone's exact
// frequency depends on it.
constexpr DWORD kRingBytes = 32768;
constexpr double kPi = 3.14159265358979323846;
// Sines and cosines of 30 and 45 degrees, used as components of unit vectors so that the elevated
// sources stay at distance 1 and only their direction changes.
constexpr float kS30 = 0.5f, kC30 = 0.8660254f, kS45 = 0.70710678f;

// A source 1 unit away at `deg` degrees to the right of ahead.
#define AT_ANGLE(deg) \
  [](Scene& s) { s.at(float(std::sin(deg * kPi / 180)), 0, float(std::cos(deg * kPi / 180))); }
// The rest of a row the renderer places at `deg`, checked against Wine.
#define PLACED(deg) Check::both, "", kNone, kNone, kNone, kToneRate, true, deg
// A row's setup and placement for a source 1 unit away at `deg` degrees.
#define AT(deg) AT_ANGLE(deg), PLACED(deg)
// A cone with outside volume -12 dB; the source ahead, its axis along `x, z`.
#define CONE(inside, outside, x, z)                       \
  [](Scene& s) {                                          \
    s.at(0, 0, 1);                                        \
    s.b3->SetConeAngles(inside, outside, DS3D_IMMEDIATE); \
    s.b3->SetConeOutsideVolume(-1200, DS3D_IMMEDIATE);    \
    s.b3->SetConeOrientation(x, 0, z, DS3D_IMMEDIATE);    \
  }

// clang-format off
const Row kRows[] = {
    {"ahead (reference)", AT(0)},
    {"+15 deg", AT(15)},
    {"-15 deg", AT(-15)},
    {"+30 deg", AT(30)},
    {"-30 deg", AT(-30)},
    {"+45 deg", AT(45)},
    {"-45 deg", AT(-45)},
    {"+60 deg", AT(60)},
    {"-60 deg", AT(-60)},
    {"+70 deg", AT(70)},
    {"-70 deg", AT(-70)},
    {"+90 deg", AT(90)},
    {"-90 deg", AT(-90)},
    {"+110 deg", AT(110)},
    {"-110 deg", AT(-110)},
    {"+120 deg", AT(120)},
    {"+135 deg", AT(135)},
    {"-135 deg", AT(-135)},
    {"+150 deg", AT(150)},
    {"-150 deg", AT(-150)},
    {"+160 deg", AT(160)},
    {"-160 deg", AT(-160)},
    {"180 deg", AT(180)},
    {"straight above", [](Scene& s) { s.at(0, 1, 0); }, PLACED(0)},
    {"straight below", [](Scene& s) { s.at(0, -1, 0); }, PLACED(0)},
    {"ahead, 45 deg up", [](Scene& s) { s.at(0, kS45, kS45); }, PLACED(0)},
    {"+45 deg, 45 deg up", [](Scene& s) { s.at(kS30, kS45, kS30); }, PLACED(30)},
    {"+90 deg, 30 deg up", [](Scene& s) { s.at(kC30, kS30, 0); }, PLACED(60)},
    {"listener turned right", [](Scene& s) { s.listener->SetOrientation(1, 0, 0, 0, 1, 0, DS3D_IMMEDIATE); s.at(0, 0, 1); }, PLACED(-90)},
    {"listener turned around", [](Scene& s) { s.listener->SetOrientation(0, 0, -1, 0, 1, 0, DS3D_IMMEDIATE); s.at(0, 0, 1); }, PLACED(180)},
    {"listener rolled right, source above", [](Scene& s) { s.listener->SetOrientation(0, 0, 1, 1, 0, 0, DS3D_IMMEDIATE); s.at(0, 1, 0); }, PLACED(-90)},
    {"+90 deg at distance 5", [](Scene& s) { s.at(5, 0, 0); }, PLACED(90)},
    {"distance 2", [](Scene& s) { s.at(0, 0, 2); }, PLACED(0)},
    {"distance 4", [](Scene& s) { s.at(0, 0, 4); }, PLACED(0)},
    {"distance 8", [](Scene& s) { s.at(0, 0, 8); }, PLACED(0)},
    {"distance 16", [](Scene& s) { s.at(0, 0, 16); }, PLACED(0)},
    {"inside the minimum (0.5)", [](Scene& s) { s.at(0, 0, 0.5f); }, PLACED(0)},
    {"minimum 2, distance 8", [](Scene& s) { s.b3->SetMinDistance(2, DS3D_IMMEDIATE); s.at(0, 0, 8); }, PLACED(0)},
    {"beyond the maximum, muted", [](Scene& s) { s.b3->SetMaxDistance(10, DS3D_IMMEDIATE); s.at(0, 0, 12); }, PLACED(0)},
    {"beyond the maximum, no mute", [](Scene& s) { s.b3->SetMaxDistance(10, DS3D_IMMEDIATE); s.at(0, 0, 12); }, Check::both, "", kNone, kNone, kNone, kToneRate, false, 0},
    {"volume -600", [](Scene& s) { s.at(0, 0, 1); s.buffer->SetVolume(-600); }, PLACED(0)},
    {"volume -1200", [](Scene& s) { s.at(0, 0, 1); s.buffer->SetVolume(-1200); }, PLACED(0)},
    {"frequency 22050 Hz", [](Scene& s) { s.at(0, 0, 1); s.buffer->SetFrequency(22050); }, PLACED(0)},
    {"frequency 200000 Hz", [](Scene& s) { s.at(0, 0, 1); s.buffer->SetFrequency(200000); }, PLACED(0)},
    {"format 200000 Hz", AT_ANGLE(0), Check::both, "", kNone, kNone, kNone, 200000, true, 0},
    {"cone facing the listener", CONE(90, 180, 0, -1), PLACED(0)},
    {"cone facing away", CONE(90, 180, 0, 1), PLACED(0)},
    {"cone turned 60 deg", CONE(90, 180, kC30, -kS30), Check::stand_in, "between the angles Wine interpolates in decibels, the stand-in in gain as before", -2.50, kNone, kNone, kToneRate, true, 0},
    {"cone 90/90 facing away", CONE(90, 90, 0, 1), Check::stand_in, "Wine ignores equal inside and outside angles; documented: a hard step", -12.04, kNone, kNone, kToneRate, true, 0},
    {"Doppler: source approaching", [](Scene& s) { s.at(0, 0, 20); s.b3->SetVelocity(0, 0, -34.33f, DS3D_IMMEDIATE); }, Check::stand_in, "Wine has no Doppler", -26.02, 0.0, 343.3 / (343.3 - 34.33), kToneRate, true, 0},
    {"Doppler: listener approaching", [](Scene& s) { s.at(0, 0, 20); s.listener->SetVelocity(0, 0, 34.33f, DS3D_IMMEDIATE); }, Check::stand_in, "Wine has no Doppler", -26.02, 0.0, (343.3 + 34.33) / 343.3, kToneRate, true, 0},
    {"deferred position, committed", [](Scene& s) { s.b3->SetPosition(1, 0, 0, DS3D_DEFERRED); s.listener->CommitDeferredSettings(); }, PLACED(90)},
    {"deferred position, no commit", [](Scene& s) { s.at(0, 0, 1); s.b3->SetPosition(-1, 0, 0, DS3D_DEFERRED); }, PLACED(0)},
    {"deferred minimum, committed", [](Scene& s) { s.at(0, 0, 8); s.b3->SetMinDistance(2, DS3D_DEFERRED); s.listener->CommitDeferredSettings(); }, PLACED(0)},
    {"deferred, then an immediate call", [](Scene& s) { s.at(0, 0, 1); s.b3->SetPosition(-1, 0, 0, DS3D_DEFERRED); s.b3->SetVelocity(0, 0, 0, DS3D_IMMEDIATE); }, Check::stand_in, "Wine applies the deferred position early; documented: it waits for the commit", 0.0, 0.0, kNone, kToneRate, true, 0},
};
// clang-format on
#undef AT
#undef PLACED
#undef AT_ANGLE
#undef CONE

// A tone near 1 kHz with a whole number of periods in the ring, so the loop is seamless.
void fill_tone(IDirectSoundBuffer* b, DWORD rate) {
  void *p1 = nullptr, *p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // Lock can hand back two parts when a range wraps. Starting at 0 and covering the whole ring
  // should give one, and the loop below writes only that first part, hence the size check.
  if (b->Lock(0, kRingBytes, &p1, &n1, &p2, &n2, 0) != DS_OK || n1 != kRingBytes) return;
  const double frames = kRingBytes / 2.0;
  // Rounds the period count, then converts it back to a frequency. At 200000 Hz, 1000 * 16384 /
  // 200000 = 81.92 periods become 82, which is about 1000.98 Hz. The pitch therefore differs
  // slightly between buffer rates.
  const double hz = std::round(1000.0 * frames / rate) * rate / frames;
  auto* s = static_cast<int16_t*>(p1);
  // Half of full scale, about -6 dB, which leaves headroom and cannot overflow int16_t.
  for (DWORD i = 0; i < n1 / 2; ++i)
    s[i] = static_cast<int16_t>(std::lround(16383.0 * std::sin(2 * kPi * hz * i / rate)));
  b->Unlock(p1, n1, p2, n2);
}
}  // namespace

// Hands out the static array itself, so the caller must not free it; count is written
// unconditionally and must not be null.
const Row* rows(size_t* count) {
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

// Plays each row on a fresh buffer, one after another, blocking through wait. Each row takes
// kPlayMs + kGapMs of waiting whether it sounds or is refused. A refusal does not end the run: it
// is reported through say and collected in error, which must point to an empty string at the start
// because the result is simply whether it is still empty.
bool play_table(IDirectSound* ds, IDirectSound3DListener* listener,
                const std::function<void(DWORD ms)>& wait,
                const std::function<void(const std::string& line)>& say, std::string* error) {
  size_t count = 0;
  const Row* table = rows(&count);
  for (size_t i = 0; i < count; ++i) {
    const Row& row = table[i];
    // Earlier rows turn the listener or give it a velocity, and the listener outlives them, so it
    // is reset here. Source settings need no reset, since they go away with each row's buffer.
    listener->SetPosition(0, 0, 0, DS3D_IMMEDIATE);
    listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE);
    listener->SetVelocity(0, 0, 0, DS3D_IMMEDIATE);
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = row.rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = row.rate * 2;
    // As the provider makes its voices: the 20-byte description, the default 3D algorithm.
    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = kBufferDescSize;
    // The rows call SetVolume and SetFrequency, which need the matching control flags, and the 3D
    // interface needs DSBCAPS_CTRL3D. Global focus keeps the tone audible when another window is
    // in front. Muting beyond the maximum distance is fixed at creation, which is why it comes
    // from the row and not from its setup.
    desc.dwFlags = DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY |
                   DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2 |
                   (row.mute_at_max ? DSBCAPS_MUTE3DATMAXDISTANCE : 0);
    desc.dwBufferBytes = kRingBytes;
    desc.lpwfxFormat = &f;
    Scene s;
    s.listener = listener;
    HRESULT r = ds->CreateSoundBuffer(&desc, &s.buffer, nullptr);
    if (r == DS_OK && s.buffer != nullptr) {
      r = s.buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&s.b3));
      if (r != DS_OK || s.b3 == nullptr) {
        // Without the 3D interface the row cannot be placed, so the buffer is given back and
        // nulled, which sends this failure down the same path as a refused creation.
        s.buffer->Release();
        s.buffer = nullptr;
      }
    }
    if (s.buffer == nullptr) {
      // The row stays in the timeline, silent, so the rows after it still line up.
      char line[64];
      // The " refused=" text is what compare_tables searches for in the log, so both must change
      // together.
      std::snprintf(line, sizeof line, "row index=%u refused=0x%08lx", unsigned(i),
                    static_cast<unsigned long>(static_cast<uint32_t>(r)));
      say(line);
      if (!error->empty()) error->append("; ");
      error->append(row.name).append(": ").append(line);
      // The same total wait as a played row.
      wait(kPlayMs + kGapMs);
      continue;
    }
    fill_tone(s.buffer, row.rate);
    // Runs before Play, so the tone starts with its final position, volume and pitch.
    row.setup(s);
    char line[32];
    std::snprintf(line, sizeof line, "row index=%u", unsigned(i));
    // Said directly before Play because the time logged for this line stands for the start of the
    // tone; compare_tables places its measuring windows from it.
    say(line);
    s.buffer->Play(0, 0, DSBPLAY_LOOPING);
    wait(kPlayMs);
    s.buffer->Stop();
    // The 3D interface and the buffer each hold their own reference, so both are released, after
    // the sound has stopped.
    s.b3->Release();
    s.buffer->Release();
    wait(kGapMs);
  }
  return error->empty();
}

}  // namespace sbs
