// One render from the command line, whatever its source: the source made, every check
// made before anything is written, the session run through the host and the provider,
// and the outputs drawn from its record and its audio.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "host/client.h"
#include "host/device.h"
#include "tools/render/cli/command_line.h"
#include "tools/render/cli/interrupt.h"
#include "tools/render/cli/progress.h"
#include "tools/render/cli/status_line.h"
#include "tools/render/cli/sources.h"
#include "tools/render/cli/version.h"
#include "tools/render/engine/scene_clock.h"
#include "tools/render/engine/head_tracker.h"
#include "tools/render/engine/scene_player.h"
#include "tools/render/engine/schedule.h"
#include "tools/render/engine/session.h"
#include "tools/render/outputs/json_summary.h"
#include "tools/render/outputs/overwrite_guard.h"
#include "tools/render/outputs/sinks.h"
#include "tools/render/outputs/summary.h"
#include "tools/render/plot/plot.h"
#include "tools/render/replay/trace_player.h"
#include "tools/render/scene/names.h"
#include "tools/render/scene/voice_choice.h"

namespace render {
namespace {
const char* signal_name(int n) { return n == SIGINT ? "INT" : n == SIGTERM ? "TERM" : "?"; }

// The sound file's name with .png.
std::string png_beside(const std::string& wav) {
  const size_t slash = wav.find_last_of('/');
  const size_t dot = wav.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return wav.substr(0, dot) + ".png";
  return wav + ".png";
}

std::string stem(const std::string& path) {
  const size_t from = path.find_last_of('/') + 1;
  const size_t dot = path.find_last_of('.');
  return path.substr(from, dot != std::string::npos && dot > from ? dot - from : std::string::npos);
}

// The outputs of one render to files, as the command line decided them.
struct Outputs {
  SoundFile sound;
  std::string png;         // empty: none
  std::string voices_png;  // the sheet of every voice beside it, when they are very many
  std::string json;        // empty: none; "-": standard output
  std::vector<SessionRecord::Stem> stems;  // beside the sound file
  std::vector<std::string> replaced;
  std::FILE* summary = stdout;  // stderr when the sound goes to standard output
};

// The name (a folder takes `default_output`), the type, the plot beside it and, for a
// session of `voices` voices, the sheet of them all, the stems of `stemmed` (when not
// null) beside it, the guards against overwriting an input or (with -n) any existing
// file.
bool prepare_outputs(const CommandLine& c, std::string default_output,
                     const std::vector<std::string>& inputs, size_t voices, const Scene* stemmed,
                     Outputs* out, std::string* error) {
  SoundFile& f = out->sound;
  out->json = c.json;
  if (c.json == "-") out->summary = stderr;
  if (!c.type_text.empty()) default_output = stem(default_output) + "." + c.type_text;
  f.path = c.output.empty() ? default_output : c.output;
  std::error_code e;
  if (!c.output.empty() && c.output != "-" && std::filesystem::is_directory(c.output, e))
    f.path = (std::filesystem::path(c.output) / std::filesystem::path(default_output).filename())
                 .string();
  f.no_clobber = c.no_clobber;
  const bool stream = is_stream(f.path);
  if (f.path == "-" || f.path == "/dev/stdout") out->summary = stderr;
  if (f.path == "-" && !stdout_takes_wav(error)) return false;
  // Standard output and a stream have no name to put a plot beside.
  out->png = c.no_png                  ? std::string()
             : !c.png.empty()          ? c.png
             : stream || f.path == "-" ? ""
                                       : png_beside(f.path);
  if (!out->png.empty() && voices > kVoicesOnSheet) out->voices_png = plot_voices_sheet(out->png);
  if (stemmed != nullptr) {
    if (f.path == "-" || stream) {
      *error = "--stems writes files named after -o's: " +
               std::string(f.path == "-" ? "standard output" : f.path) + " gives none";
      return false;
    }
    out->stems = stems_of(*stemmed, f.path);
  }
  std::vector<NamedOutput> named{
      {f.path, f.path == "-" ? "-o - (standard output)" : "-o " + f.path},
      {out->png, c.png.empty() ? "the plot " + out->png : "--png " + out->png},
      {out->voices_png, "the voice sheet " + out->voices_png},
      {out->json, out->json == "-" ? "--json -" : "the summary " + out->json}};
  std::vector<std::string> written{f.path, out->png, out->voices_png, out->json};
  for (const SessionRecord::Stem& s : out->stems) {
    named.push_back({s.file, "the stem " + s.file});
    written.push_back(s.file);
  }
  if (!check_outputs(named, inputs, error)) return false;
  const std::optional<OutputType> type = output_type(f.path, c.type_text, error);
  if (!type) return false;
  f.type = *type;
  if (!output_holds(f.type, f.format, error)) return false;
  if (stream && f.type != OutputType::wav) {
    *error = std::string(f.path == "-" ? "-o -" : "-o " + f.path) +
             ": a pipe or device takes a WAV only (a " + output_type_name(f.type) +
             " file is finished by rewriting its start)";
    return false;
  }
  if (!check_clobber(written, c.no_clobber, &out->replaced, error)) return false;
  // A reader that stops early (head, a closed player) ends the render with an error,
  // not a silent death by SIGPIPE.
  if (stream) std::signal(SIGPIPE, SIG_IGN);
  return true;
}

// The progress line (the status line in real time) and the signals, for the session; a
// render of several passes (the mix, then a stem each) shows them as one line.
class CommandWatch final : public SessionWatch {
 public:
  CommandWatch(bool quiet, const SessionRecord& record) : quiet_(quiet), record_(record) {}
  void progress(double done_s, double total_s, bool playing) override {
    if (!quiet_)
      render::progress(double(pass_) * total_s + done_s, double(passes_) * total_s, playing);
  }
  void playing(const DeviceNow& now) override {
    if (quiet_) return;
    // The speakers and HRTF as the output had them at activation.
    PlayingFacts facts;
    facts.layout = record_.speakers == Speakers::surround ? "5.1" : speakers_name(record_.speakers);
    if (record_.hrtf) facts.layout += " (HRTF " + record_.hrtf_set + ")";
    status_line(now, facts);
    shown_ = true;
  }
  void progress_done() override {
    if (quiet_ || pass_ + 1 != passes_) return;
    if (shown_)
      status_line_done();
    else
      render::progress_done();
  }
  bool stop_requested() override { return interrupt_signal() != 0; }
  void pass(size_t pass, size_t passes) {
    pass_ = pass;
    passes_ = passes;
  }

 private:
  bool quiet_;
  const SessionRecord& record_;
  bool shown_ = false;
  size_t pass_ = 0, passes_ = 1;
};

// The layout a device's channels have, as the renderer renders it.
Speakers speakers_of_channels(uint32_t channels) {
  switch (channels) {
    case 4: return Speakers::quad;
    case 6: return Speakers::surround;
    case 8: return Speakers::surround71;
    default: return Speakers::stereo;
  }
}

// Real time: the device opened before anything else (its rate and layout are the
// session's), with the channels the speakers asked need (0: the device's own layout);
// false with the host's message, in the tool's terms.
bool open_device(const CommandLine& c, std::optional<Speakers> asked, NuvDeviceStatus* out,
                 std::string* error) {
  const uint32_t channels = asked ? speaker_channels(*asked) : 0;
  const char* name = c.device.empty() ? nullptr : c.device.c_str();
  if (NUV_device_open(name, c.latency_ms, channels) != 1 || NUV_device_status(out) != 1) {
    *error = device_hint(tol32::last_error());
    return false;
  }
  // A one-channel device hears a stereo render mixed down by the server.
  if (out->channels == 1 && (NUV_device_open(name, c.latency_ms, 2) != 1 ||
                             NUV_device_status(out) != 1)) {
    *error = device_hint(tol32::last_error());
    return false;
  }
  return true;
}

// The part --from and --to ask for, within the session's length: false with `error`
// when it lies beyond it or holds nothing.
bool part_of(const CommandLine& c, double from_s, double to_s, SessionSettings* settings,
             std::string* error) {
  const uint32_t rate = settings->rate;
  const double length_s = time_at(settings->frames, rate);
  if (!c.to_text.empty()) {
    if (frame_at(to_s, rate) > settings->frames) {
      *error = "--to: " + number_text(to_s) + " s lies past the end at " + number_text(length_s) +
               " s (-d lengthens it)";
      return false;
    }
    settings->to = frame_at(to_s, rate);
  }
  if (!c.from_text.empty()) {
    settings->from = frame_at(from_s, rate);
    if (settings->from >= settings->end()) {
      *error = "--from: " + number_text(from_s) + " s is not before " +
               (c.to_text.empty() ? "the end at " + number_text(length_s) + " s"
                                  : "--to " + number_text(to_s) + " s");
      return false;
    }
  }
  return true;
}

void warn_of_unheard(const Scene& scene) {
  for (const Voice& v : scene.voices) {
    if (v.path.start_s >= scene.duration_s)
      std::fprintf(stderr,
                   "warning: voice \"%s\"%s starts at %.2f s, after the render ends at "
                   "%.2f s: it is never heard\n",
                   v.name.c_str(),
                   v.line > 0 ? (" (line " + std::to_string(v.line) + ")").c_str() : "",
                   v.path.start_s, scene.duration_s);
  }
}
}  // namespace

int render_one(const CommandLine& c) {
  // Options that mean nothing when playing on a device are refused, not ignored.
  if (!c.realtime) {
    const std::pair<bool, const char*> realtime_only[] = {{!c.device.empty(), "--device"},
                                                          {c.latency_ms != 0, "--latency"},
                                                          {!c.head_tracking.empty(),
                                                           "--head-tracking"},
                                                          {c.head_moves, "--head-moves"}};
    for (const auto& [given, name] : realtime_only)
      if (given) return bad(std::string(name) + " applies to --realtime, which plays on a device");
  }
  if (c.realtime) {
    const std::pair<bool, const char*> offline_only[] = {
        {!c.output.empty(), "-o"},        {!c.png.empty(), "--png"},
        {!c.rate_text.empty(), "-r"},     {!c.format_text.empty(), "--format"},
        {!c.type_text.empty(), "--type"}, {c.loudness, "--loudness"}};
    for (const auto& [given, name] : offline_only)
      if (given)
        return bad(std::string(name) +
                   " applies to files: --realtime plays on the audio "
                   "device at its own rate and writes nothing");
  }
  std::string error;
  uint32_t rate = 0;
  if (!c.rate_text.empty() && !parse_rate(c.rate_text, &rate, &error)) return bad(error);
  std::optional<Speakers> speakers;
  if (!parse_speakers(c.speakers_text, &speakers, &error)) return bad(error);
  Outputs outputs;
  if (!parse_format(c.format_text, &outputs.sound.format, &error)) return bad(error);
  double duration = 0;
  if (!c.duration_text.empty() && !parse_duration(c.duration_text, &duration, &error))
    return bad(error);
  double from_s = 0, to_s = 0;
  if (!c.from_text.empty() && !parse_time("--from", c.from_text, 0, &from_s, &error))
    return bad(error);
  if (!c.to_text.empty() && !parse_time("--to", c.to_text, 0.01, &to_s, &error)) return bad(error);
  if (c.realtime && !c.from_text.empty())
    return bad(
        "--from renders the scene before it and leaves it out, which real time cannot do: "
        "render the part to a file and play that");

  Source source;
  if (!make_source(c, &source, &error)) return bad(error);
  const bool choosing = !c.solo.empty() || !c.mute.empty();
  if (source.kind == SourceKind::replay && (choosing || c.stems))
    return bad(
        "--solo, --mute and --stems choose among a scene's voices; a replay makes the recorded "
        "calls as they were");
  if (c.realtime && c.stems) return bad("--stems writes files: --realtime writes none");
  if (choosing && !leave_out(c.solo, c.mute, &source.scene, &error)) return bad(error);
  // Only the summary is written in real time or with --info.
  if ((c.realtime || c.info) && !c.json.empty()) {
    if (c.json == "-") outputs.summary = stderr;
    if (!check_outputs({{c.json, c.json == "-" ? "--json -" : "the summary " + c.json}},
                       source.inputs, &error) ||
        !check_clobber({c.json}, c.no_clobber, &outputs.replaced, &error))
      return bad(error);
    outputs.json = c.json;
  }
  // Real time opens the device first: its rate and layout are the session's.
  NuvDeviceStatus device{};
  if (c.realtime) {
    // The layout follows the device unless -s (or a recorded session's own speaker
    // type) asks for another; a scene's headphones keep HRTF, on stereo of the device.
    std::optional<Speakers> asked = speakers;
    if (!asked && source.kind == SourceKind::replay && source.trace->speaker_type)
      asked = speakers_of_provider_type(*source.trace->speaker_type);
    if (!asked && source.kind != SourceKind::replay &&
        source.scene.speakers == Speakers::headphones)
      asked = Speakers::headphones;
    if (!open_device(c, asked, &device, &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return kRenderFailed;
    }
    speakers = asked ? *asked : speakers_of_channels(device.channels);
    rate = device.rate;
  }
  SessionRecord record;
  record.source = source.kind;
  record.source_name = source.name;
  record.solo = c.solo;
  record.muted = c.mute;
  SessionSettings settings;
  settings.provider = c.provider.empty() ? find_provider() : c.provider;
  const bool replay = source.kind == SourceKind::replay;
  if (replay) {
    const TraceSource& t = *source.trace;
    if (c.info) {
      print_trace_info(outputs.summary, t.facts);
      if (!outputs.json.empty() &&
          !write_text_file(outputs.json, json_trace_info(t.facts, versions(settings.provider)),
                           c.no_clobber, &error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return kRenderFailed;
      }
      return 0;
    }
    if (t.trace.records.empty()) return bad(c.replay + ": the trace holds no calls to replay");
    settings.rate = rate != 0 ? rate : t.trace.rate != 0 ? t.trace.rate : 44100;
    settings.speakers =
        speakers ? *speakers : speakers_of_provider_type(t.speaker_type.value_or(0));
    std::string cut;
    settings.frames = replay_frames(t, settings.rate, duration, &cut);
    if (!cut.empty()) std::fprintf(stderr, "warning: %s\n", cut.c_str());
    record.told.duration_s = time_at(settings.frames, settings.rate);
  } else {
    Scene& scene = source.scene;
    if (duration > 0) scene.duration_s = duration;
    if (c.realtime && scene.rate)
      std::fprintf(stderr,
                   "note: the scene's rate is for files; in real time the device plays at "
                   "its own rate\n");
    settings.rate = rate != 0 ? rate : scene.rate ? *scene.rate : 44100;
    settings.speakers = speakers ? *speakers : scene.speakers ? *scene.speakers : Speakers::stereo;
    settings.frames = frame_at(scene.duration_s, settings.rate);
  }
  if (!part_of(c, from_s, to_s, &settings, &error)) return bad(error);
  {
    const bool scene_says = !replay && c.hrtf.empty() && source.scene.hrtf;
    const std::string asked = scene_says ? *source.scene.hrtf : c.hrtf;
    const std::string said_by =
        scene_says ? source.name + ":" + std::to_string(source.scene.hrtf_line) + ": hrtf"
                   : "--hrtf";
    if (!hrtf_choice(asked, said_by, settings.speakers, settings.rate, &settings.hrtf, &error))
      return bad(error);
  }

  const size_t voices = replay ? traced_voice_count(*source.trace, settings.rate, settings.frames)
                               : source.scene.voices.size();
  if (!c.realtime && !prepare_outputs(c, source.default_output, source.inputs, voices,
                                      c.stems ? &source.scene : nullptr, &outputs, &error))
    return bad(error);
  if (!replay) {
    warn_of_unheard(source.scene);
    if (!check_concurrency(source.scene, &error)) return bad(error);
  }

  interrupt_install();
  const uint32_t channels = speaker_channels(settings.speakers);
  outputs.sound.rate = settings.rate;
  outputs.sound.channels = channels;
  outputs.sound.frames = settings.end() - settings.from;
  Levels levels;
  levels_begin(levels, channels, settings.rate);
  Loudness* loudness = c.loudness ? loudness_begin(channels, settings.rate, &error) : nullptr;
  if (c.loudness && loudness == nullptr) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kRenderFailed;
  }
  SoundFileSink file(outputs.sound);
  LevelsSink level_sink(levels);
  LoudnessSink loudness_sink(loudness);
  std::vector<AudioSink*> sinks{&level_sink, &file};
  if (loudness != nullptr) sinks.insert(sinks.begin() + 1, &loudness_sink);
  PartSink part(sinks, channels, settings.from, settings.end());
  OfflineClock offline({&part});
  DeviceClock on_device({&level_sink});
  HeadTracker tracker;
  if (!c.head_tracking.empty()) {
    if (!tracker.open(c.head_tracking, &error)) return bad(error);
    on_device.follow(&tracker, c.head_moves);
  }
  SessionClock& clock = c.realtime ? static_cast<SessionClock&>(on_device) : offline;
  CommandWatch watch(c.quiet, record);
  watch.pass(0, outputs.stems.size() + 1);
  settings.watch = &watch;

  const std::clock_t c0 = std::clock();
  RenderEnd end = RenderEnd::failed;
  {
    Session session(settings, clock, record);
    if (replay) {
      const std::optional<int32_t> type =
          speakers ? std::optional<int32_t>(provider_speaker_type(*speakers)) : std::nullopt;
      TracePlayer player(*source.trace, type, record);
      end = session.run(player, &error);
    } else {
      record.tell(std::move(source.scene));
      ScenePlayer player(record.told);
      end = session.run(player, &error);
    }
  }
  if (c.realtime) {
    const NuvDeviceStatus& d = on_device.last_status();
    DevicePlayed played;
    played.name = d.name[0] != '\0' ? d.name : device.name;
    played.description = d.description[0] != '\0' ? d.description : device.description;
    played.map = device.channel_map;
    played.rate = device.rate;
    played.channels = device.channels;
    played.latency_asked_ms = c.latency_ms;
    played.latency_ms = (d.latency_us != 0 ? d.latency_us : device.latency_us) / 1000.0;
    played.underruns = d.underruns;
    played.head_tracking = c.head_tracking;
    played.head_poses = on_device.head_poses();
    played.head_malformed = on_device.head_malformed();
    record.device = played;
  }
  levels_end(levels);
  loudness_end(loudness, levels);
  if (std::string why; !file.close(&why) && end != RenderEnd::failed) {
    error = why;
    end = RenderEnd::failed;
  }
  const double cpu_s = double(std::clock() - c0) / CLOCKS_PER_SEC;
  // The stems once the mix is whole, each a session of its own.
  size_t stems_done = 0;
  for (SessionRecord::Stem& stem : outputs.stems) {
    if (end != RenderEnd::done) break;
    watch.pass(++stems_done, outputs.stems.size() + 1);
    end = render_stem(settings, record.told, outputs.sound, stem, &error);
    record.stems.push_back(stem);
  }
  if (end == RenderEnd::failed) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kRenderFailed;
  }
  if (record.replay)
    for (const std::string& n : record.replay->notes) std::fprintf(stderr, "note: %s\n", n.c_str());
  const Versions parts = render::versions(record);
  const std::string versions = versions_line(parts);
  std::FILE* out = outputs.summary;
  print_summary(out, record, levels, versions, cpu_s);
  const int signal = end == RenderEnd::interrupted ? interrupt_signal() : 0;
  const std::string& voices_png = outputs.voices_png;
  if (!outputs.json.empty()) {
    WrittenOutputs written{c.realtime ? nullptr : &outputs.sound, outputs.png, voices_png,
                           outputs.json, outputs.replaced};
    if (!write_text_file(outputs.json, json_summary(record, levels, parts, cpu_s, written),
                         c.no_clobber, &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return kRenderFailed;
    }
  }
  if (c.realtime) {
    if (signal != 0) {
      std::fprintf(stderr, "stopped by SIG%s after %.2f s\n", signal_name(signal),
                   record.rendered_s);
      return 128 + signal;
    }
    return 0;
  }
  if (!outputs.png.empty()) {
    const std::string footer = replay ? "replay of " + source.name + "; " + versions : versions;
    if (!write_plot({outputs.png, voices_png, record, levels, footer, &error, nullptr})) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return kRenderFailed;
    }
  }
  const std::string& sound = outputs.sound.path;
  std::vector<std::string> files{sound == "-" ? std::string("standard output") : sound};
  if (!outputs.png.empty()) files.push_back(outputs.png);
  if (!voices_png.empty()) files.push_back(voices_png);
  if (!outputs.json.empty() && outputs.json != "-") files.push_back(outputs.json);
  if (!record.stems.empty())
    files.push_back(std::to_string(record.stems.size()) +
                    (record.stems.size() == 1 ? " stem" : " stems") + " (" +
                    record.stems.front().file + (record.stems.size() > 1 ? "..." : "") + ")");
  std::string wrote = files.front();
  for (size_t i = 1; i < files.size(); ++i)
    wrote += (i + 1 == files.size() ? " and " : ", ") + files[i];
  if (signal != 0) {
    std::fprintf(stderr,
                 "interrupted by SIG%s at %.2f s of %.2f s: wrote what was rendered so far to %s\n",
                 signal_name(signal), record.rendered_s, record.duration_s, wrote.c_str());
    return 128 + signal;
  }
  if (const uint64_t clipped = clipped_total(levels); clipped > 0) {
    double peak = 0;
    for (double p : levels.peak) peak = std::max(peak, p);
    std::fprintf(stderr,
                 "warning: the mix clips: peak %s, %llu samples at or beyond full scale%s; "
                 "lower the voices' volumes or move them further away\n",
                 db_text(peak).c_str(), static_cast<unsigned long long>(clipped),
                 outputs.sound.format == SampleFormat::float32
                     ? " (kept as they are in the float file)"
                     : " (cut at full scale in the file; --format float keeps them)");
  }
  for (const std::string& r : outputs.replaced) std::fprintf(out, "replaced %s\n", r.c_str());
  std::fprintf(out, "wrote %s\n", wrote.c_str());
  return 0;
}

}  // namespace render
