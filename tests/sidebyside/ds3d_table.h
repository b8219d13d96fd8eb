// One table of DirectSound3D scenarios, played the same way on any DirectSound: each
// row makes a fresh voice buffer holding a 1 kHz tone, sets it up, plays it for
// kPlayMs and removes it. The Win32 program plays the table on a real DirectSound3D,
// the offline program on the renderer's loopback device, and compare_tables judges
// both recordings by ratios to the first row (the tone 1 unit straight ahead). The
// offline program also plays it on quad, 5.1 and 7.1, judged against the pan law.
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/dsound_api.h"

namespace sbs {

inline constexpr DWORD kPlayMs = 500;
inline constexpr DWORD kGapMs = 150;
inline constexpr DWORD kToneRate = 44100;
inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// What a row's setup reaches: the listener (back at its defaults) and the new voice.
struct Scene {
  IDirectSound3DListener* listener = nullptr;
  IDirectSoundBuffer* buffer = nullptr;
  IDirectSound3DBuffer* b3 = nullptr;
  void at(float x, float y, float z) const { b3->SetPosition(x, y, z, DS3D_IMMEDIATE); }
};

enum class Check {
  both,      // Wine and the stand-in agree within the tolerances
  stand_in,  // the stand-in is checked against the outcome below and Wine's figure is
             // only shown: where Wine departs from DirectSound's documentation, or
             // where the two differ on purpose (the note says which)
};

struct Row {
  const char* name;
  void (*setup)(Scene&);
  Check check = Check::both;
  const char* note = "";
  // The expected outcome, for stand-in rows: level and R-L in dB relative to the
  // first row, and the tone's frequency relative to it (kNone: not checked).
  double level_db = kNone;
  double balance_db = kNone;
  double pitch = kNone;
  DWORD rate = kToneRate;  // the buffer's format rate
  bool mute_at_max = true;
  // Where the renderer places the source, in degrees clockwise from ahead, for the
  // speaker layouts' pan law (kNone: only the total level is checked there).
  double azimuth = kNone;
};

// The table; row 0 is the reference.
const Row* rows(size_t* count);

// Plays every row on `ds` with `listener`; `wait` lets the given milliseconds of
// sound happen; `say` gets one log line per row ("row index=N", with "refused=CODE"
// when DirectSound refuses the row's buffer). False, with the reasons in `error`,
// when it refused any.
bool play_table(IDirectSound* ds, IDirectSound3DListener* listener,
                const std::function<void(DWORD ms)>& wait,
                const std::function<void(const std::string& line)>& say, std::string* error);

}  // namespace sbs
