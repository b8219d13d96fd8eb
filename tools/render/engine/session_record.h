// What a session told the provider and what came back, whatever its source: which
// voice played when, where, at what level, the callbacks, and what the output and the
// provider said of themselves. Every output is drawn from this record and the audio.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/render/scene/scene.h"
#include "trace/reader.h"

namespace render {

// When a voice of the record played, in seconds of the session: from its start to
// where its data ended or it was stopped, whichever came first.
struct Played {
  double from_s = -1;  // < 0: it never played
  double to_s = -1;
  bool heard() const { return from_s >= 0; }
};

inline constexpr size_t kNoVoice = SIZE_MAX;

struct CallbackSeen {
  double t_s = 0;
  size_t voice = kNoVoice;  // the record's voice it ended
  std::string name;         // that voice's name, or what the callback was called with
};

// A replayed session's own figures: the trace's, and how the replay went.
struct ReplayFacts {
  std::string trace;  // the file
  uint16_t major = 0, minor = 0;
  uint32_t pointer_bits = 0;
  bool offline_clock = false;       // recorded on the host's offline clock
  uint32_t rate = 0, channels = 0;  // of that offline output
  trace::Summary summary;
  std::vector<std::string> warnings;  // what reading and planning it found
  std::vector<std::string> notes;     // what the replay found, once each
  size_t calls = 0;                   // replayed
  size_t differing = 0;               // results that differ from the recording
  size_t recorded_callbacks = 0, replayed_callbacks = 0, matched_callbacks = 0;
  double worst_callback_s = 0;  // the largest difference among those matched
  double callback_tolerance_s = 0.25;
};

// The device a real-time session played on, as it was at the end.
struct DevicePlayed {
  std::string name, description, map;
  uint32_t rate = 0, channels = 0;
  uint32_t latency_asked_ms = 0;  // 0: the default
  double latency_ms = 0;          // in force, as the sound server reported it
  uint64_t underruns = 0;         // every one the server reported
  std::string head_tracking;      // the tracker followed, if any: its poses, those ignored
  uint64_t head_poses = 0, head_malformed = 0;
};

enum class SourceKind { demo, scene_file, sound_files, replay };
const char* source_kind_name(SourceKind k);

struct SessionRecord {
  // Where the session came from.
  SourceKind source = SourceKind::demo;
  std::string source_name;  // the scene file ("standard input") or the trace; else empty
  std::optional<ReplayFacts> replay;
  // How it was heard.
  Speakers speakers = Speakers::stereo;
  uint32_t rate = 44100, channels = 2;
  bool realtime = false;
  std::optional<DevicePlayed> device;  // in real time
  // Seconds of the session: the part asked for ends at duration_s, and what its audio
  // holds runs from from_s (0 but for a part) to rendered_s, where it ended.
  double from_s = 0;
  double duration_s = 0;
  double rendered_s = 0;
  double whole_s = 0;  // the whole session's length, which a part is of
  bool part() const { return from_s > 0 || duration_s < whole_s; }
  double heard_s() const { return std::max(0.0, rendered_s - from_s); }  // the audio's length
  bool interrupted = false;
  // What the output and the provider say of themselves: HRTF and its data set (and why
  // there is none, headphones asked), the renderer's version, the provider's Version
  // attribute; and the data set asked for (empty: the renderer's default).
  bool hrtf = false;
  std::string hrtf_set, hrtf_failure, renderer;
  std::string hrtf_asked;
  uintptr_t provider_version = 0;
  // What the provider was told, in the scene's terms: a scene's own voices (their
  // paths and key frames are what was sent), or for a replay the places, volumes and
  // distances it sent, as key frames; a voice each time a sound started.
  Scene told;
  std::vector<Played> played;           // per voice of `told`
  std::vector<CallbackSeen> callbacks;  // as they came
  // Which of the voices are heard: the names --solo and --mute gave (each voice left out
  // plays silence, its Voice::silent set), and the voices a stem each was written of.
  std::vector<std::string> solo, muted;
  struct Stem {
    size_t voice = kNoVoice;
    std::string file;
    std::vector<double> peak;  // per channel, once written
  };
  std::vector<Stem> stems;
  // What a sheet's title says of the part, the voices heard and the stems: "part 10.00
  // to 15.00 s of 16.00 s; solo car; stems of 2 voices", empty when the whole was heard.
  std::string selection_text() const;

  // What the record says of HRTF, for the summaries: "HRTF on, data set X", "HRTF off:
  // why", or empty (not headphones).
  std::string hrtf_text() const;

  void tell(Scene scene);     // the voices a session will play (a scene's), none played yet
  size_t add_voice(Voice v);  // a voice told of as the session runs (a replay's)
  // Voice `i` started at `t_s`; its data would end at `end_s` (HUGE_VAL for ever).
  void started(size_t i, double t_s, double end_s);
  void stopped(size_t i, double t_s);  // it ended by then, if it had not before
  // The session ended: nothing plays after it, and of a part, what played before it and
  // the callbacks then are left out.
  void ended(double t_s);
};

// The record a session of `scene` would keep, as its schedule plans it, for drawing a
// scene without rendering it: each voice from its start to where it releases its
// provider voice, within the scene's length.
SessionRecord planned_record(Scene scene, Speakers speakers, uint32_t rate);
}  // namespace render
