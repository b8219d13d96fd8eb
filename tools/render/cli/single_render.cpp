// One render from the command line: the scene built from the files and options (the
// demo, a scene file or standard input, or sound files placed with --path), every
// check made before anything is written, the render, and its summary.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>

#include "platform/host_api.h"
#include "tools/render/cli/command_line.h"
#include "tools/render/cli/interrupt.h"
#include "tools/render/cli/version.h"
#include "tools/render/engine/schedule.h"
#include "tools/render/outputs/overwrite_guard.h"
#include "tools/render/plot/plot.h"
#include "tools/render/scene/demo.h"
#include "tools/render/scene/scene_file.h"
#include "tools/render/scene/sound_input.h"

namespace render {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr size_t kListedInSummary = 24;  // voices and callbacks named in the summary

std::FILE* g_out = stdout;  // the summary; stderr when the sound goes to stdout

const char* signal_name(int n) { return n == SIGINT ? "INT" : n == SIGTERM ? "TERM" : "?"; }

// The sound file's name with .png.
std::string png_beside(const std::string& wav) {
  const size_t slash = wav.find_last_of('/');
  const size_t dot = wav.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return wav.substr(0, dot) + ".png";
  return wav + ".png";
}

std::string db_text(double v) {
  if (!(v > 0)) return "-inf dBFS";
  char s[32];
  std::snprintf(s, sizeof s, "%+.1f dBFS", 20 * std::log10(v));
  return s;
}

void print_summary(const Scene& scene, const Options& o, const Levels& l,
                   const std::string& versions, double rendered_s, double cpu_s) {
  std::FILE* out = g_out;
  std::fprintf(out, "%s\n", versions.c_str());
  // The first few of each list; the rest are counted (the PNG lists every voice).
  auto more = [&](size_t shown, size_t all) {
    if (all > shown) std::fprintf(out, "  ... and %zu more", all - shown);
  };
  std::fprintf(out, "voices: %zu", scene.voices.size());
  const size_t voices = std::min(scene.voices.size(), kListedInSummary);
  for (size_t i = 0; i < voices; ++i) std::fprintf(out, "  [%s]", scene.voices[i].name.c_str());
  more(voices, scene.voices.size());
  const std::string hrtf =
      !l.hrtf ? "" : " (HRTF on, data set " + (l.hrtf_set.empty() ? "unknown" : l.hrtf_set) + ")";
  std::fprintf(out, "\nspeakers: %s%s, %s\n", speakers_name(o.speakers), hrtf.c_str(),
               o.realtime ? "real time" : "offline");
  std::fprintf(out, "callbacks seen: %zu", l.callbacks.size());
  const size_t callbacks = std::min(l.callbacks.size(), kListedInSummary);
  for (size_t i = 0; i < callbacks; ++i)
    std::fprintf(out, "  %s@%.3fs", l.callbacks[i].second.c_str(), l.callbacks[i].first);
  more(callbacks, l.callbacks.size());
  std::fprintf(out, "\n");
  if (o.realtime) return;
  for (uint32_t c = 0; c < l.channels; ++c) {
    const double rms = l.frames ? std::sqrt(l.sum_squares[c] / double(l.frames)) : 0;
    std::fprintf(out, "channel %u: peak %.4f (%s)  RMS %.4f (%s)", c, l.peak[c],
                 db_text(l.peak[c]).c_str(), rms, db_text(rms).c_str());
    if (l.has_loudness) {
      if (std::isfinite(l.true_peak_db[c]))
        std::fprintf(out, "  true peak %+.1f dBTP", l.true_peak_db[c]);
      else
        std::fprintf(out, "  true peak -inf dBTP");
    }
    std::fprintf(out, "\n");
  }
  if (l.has_loudness) {
    if (std::isfinite(l.lufs))
      std::fprintf(out, "integrated loudness: %.1f LUFS\n", l.lufs);
    else
      std::fprintf(out, "integrated loudness: below the gate (silent)\n");
  }
  std::fprintf(out, "rendered %.2f s of audio in %.2f s of CPU: %.0fx real time\n", rendered_s,
               cpu_s, cpu_s > 0 ? rendered_s / cpu_s : 0.0);
}

std::string stem(const std::string& path) {
  const size_t from = path.find_last_of('/') + 1;
  const size_t dot = path.find_last_of('.');
  return path.substr(from, dot != std::string::npos && dot > from ? dot - from : std::string::npos);
}

// Voices given as sound files on the command line, placed by --path or round the
// listener.
bool voices_from_files(const CommandLine& c, Scene* scene, std::vector<std::string>* inputs,
                       std::string* error) {
  if (c.paths.size() > c.files.size()) {
    *error = std::to_string(c.paths.size()) + " paths for " + std::to_string(c.files.size()) +
             " voice files";
    return false;
  }
  double longest = 0;
  for (size_t i = 0; i < c.files.size(); ++i) {
    if (is_scene_file(c.files[i])) {
      *error = c.files[i] + ": a scene file is rendered without sound files beside it";
      return false;
    }
    std::vector<std::string> notes;
    std::optional<Voice> v = load_voice(c.files[i], error, &notes);
    for (const std::string& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
    if (!v) return false;
    if (i < c.paths.size()) {
      std::optional<Path> p = parse_path(c.paths[i], error);
      if (!p) return false;
      v->path = *p;
    } else {
      // Unplaced voices stand round the listener, 3 units away.
      const double a = 2 * kPi * double(i) / double(c.files.size()) + kPi / 4;
      v->path.kind = Path::fixed;
      v->path.at = {3 * std::sin(a), 0, 3 * std::cos(a)};
    }
    v->loops = c.loop ? 0 : 1;
    v->end_callback = !c.loop;
    const double frames = double(v->bytes()) / (v->bits / 8);
    longest = std::max(longest, v->path.start_s + frames / v->rate);
    inputs->push_back(c.files[i]);
    scene->voices.push_back(std::move(*v));
  }
  scene->duration_s = c.loop ? 10.0 : std::min(kMaxDurationS, longest + 1.0);
  return true;
}

bool scene_from_file(const std::string& file, Scene* scene, std::vector<std::string>* inputs,
                     std::string* error) {
  std::vector<std::string> notes;
  std::optional<Scene> s;
  if (file == "-") {
    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    s = load_scene_text(text, "standard input", error, &notes);
    inputs->push_back("/dev/stdin");
  } else {
    s = load_scene(file, error, &notes);
    inputs->push_back(file);
  }
  for (const std::string& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
  if (!s) return false;
  *scene = std::move(*s);
  for (const Voice& v : scene->voices) inputs->push_back(v.file);
  return true;
}
}  // namespace

bool prepare_outputs(const CommandLine& c, std::string default_output,
                     const std::vector<std::string>& inputs, Options* out,
                     std::vector<std::string>* replaced, std::string* error_out) {
  Options& o = *out;
  std::string& error = *error_out;
  if (!c.type_text.empty()) default_output = stem(default_output) + "." + c.type_text;
  o.output = c.output.empty() ? default_output : c.output;
  std::error_code e;
  if (!c.output.empty() && c.output != "-" && std::filesystem::is_directory(c.output, e))
    o.output = (std::filesystem::path(c.output) / std::filesystem::path(default_output).filename())
                   .string();
  const bool stream = is_stream(o.output);
  if (o.output == "-" || o.output == "/dev/stdout") g_out = stderr;
  if (o.output == "-" && !stdout_takes_wav(&error)) return false;
  // A stream has no name to put a plot beside.
  o.png = c.no_png ? std::string() : !c.png.empty() ? c.png : stream ? "" : png_beside(o.output);
  if (!check_outputs(o.output, o.png, inputs, &error)) return false;
  const std::optional<OutputType> type = output_type(o.output, c.type_text, &error);
  if (!type) return false;
  o.type = *type;
  if (!output_holds(o.type, o.format, &error)) return false;
  if (stream && o.type != OutputType::wav) {
    error = std::string(o.output == "-" ? "-o -" : "-o " + o.output) +
            ": a pipe or device takes a WAV only (a " + output_type_name(o.type) +
            " file is finished by rewriting its start)";
    return false;
  }
  if (!check_clobber({o.output, o.png}, o.no_clobber, replaced, &error)) return false;
  // A reader that stops early (head, a closed player) ends the render with an error,
  // not a silent death by SIGPIPE.
  if (stream) std::signal(SIGPIPE, SIG_IGN);
  return true;
}

int render_one(const CommandLine& c) {
  Options o = c.o;
  // Options that mean nothing when playing on a device are refused, not ignored.
  if (o.realtime) {
    const std::pair<bool, const char*> offline_only[] = {
        {!c.output.empty(), "-o"},        {!c.png.empty(), "--png"},
        {!c.rate_text.empty(), "-r"},     {!c.format_text.empty(), "--format"},
        {!c.type_text.empty(), "--type"}, {o.loudness, "--loudness"}};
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
  if (!parse_format(c.format_text, &o.format, &error)) return bad(error);
  double duration = 0;
  if (!c.duration_text.empty() && !parse_duration(c.duration_text, &duration, &error))
    return bad(error);

  Scene scene;
  std::vector<std::string> inputs;
  const bool scene_file = c.files.size() == 1 && is_scene_file(c.files[0]);
  std::string default_output = "render.wav";
  if (c.files.empty()) {
    if (!c.paths.empty()) return bad("--path needs voice files to move");
    scene = demo_scene();
    default_output = "demo.wav";
  } else if (scene_file) {
    if (!c.paths.empty())
      return bad(
          "--path places sound files given on the command line; a scene file gives its "
          "voices' paths");
    if (c.loop)
      return bad(
          "--loop applies to sound files given on the command line; a scene file gives each "
          "voice's loops");
    if (!scene_from_file(c.files[0], &scene, &inputs, &error)) return bad(error);
    if (c.files[0] != "-") default_output = stem(c.files[0]) + ".wav";
  } else if (!voices_from_files(c, &scene, &inputs, &error)) {
    return bad(error);
  }
  if (duration > 0) scene.duration_s = duration;
  if (o.realtime && scene.rate)
    std::fprintf(stderr,
                 "note: the scene's rate is for files; in real time the device plays at "
                 "its own rate\n");
  if (c.rate_text.empty() && scene.rate)
    o.rate = *scene.rate;
  else if (!c.rate_text.empty())
    o.rate = rate;
  if (speakers)
    o.speakers = *speakers;
  else if (scene.speakers)
    o.speakers = *scene.speakers;
  // OpenAL Soft does not tell a real-time device's layout, so the renderer places for
  // stereo there; the speaker pairs of quad and 5.1 are rendered to files.
  if (o.realtime && (o.speakers == Speakers::quad || o.speakers == Speakers::surround))
    std::fprintf(stderr,
                 "note: --speakers %s: in real time voices are placed for stereo, on the "
                 "device's front pair; render to a file for the %s placement\n",
                 o.speakers == Speakers::quad ? "quad" : "surround",
                 o.speakers == Speakers::quad ? "quad" : "5.1");

  std::vector<std::string> replaced;
  if (!o.realtime && !prepare_outputs(c, default_output, inputs, &o, &replaced, &error))
    return bad(error);

  for (const Voice& v : scene.voices) {
    if (v.path.start_s >= scene.duration_s)
      std::fprintf(stderr,
                   "warning: voice \"%s\"%s starts at %.2f s, after the render ends at "
                   "%.2f s: it is never heard\n",
                   v.name.c_str(),
                   v.line > 0 ? (" (line " + std::to_string(v.line) + ")").c_str() : "",
                   v.path.start_s, scene.duration_s);
  }

  if (!check_concurrency(scene, &error)) return bad(error);
  o.frames = render_frames(scene.duration_s, o.rate);

  interrupt_install();
  Levels levels;
  double rendered_s = 0;
  const std::clock_t c0 = std::clock();
  const RenderEnd end = render_scene(scene, o, &levels, &rendered_s, &error);
  // The provider is unloaded by now: closing the output lets the device go too.
  NUV_digital_handle_release(nullptr);
  if (end == RenderEnd::failed) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kRenderFailed;
  }
  const double cpu_s = double(std::clock() - c0) / CLOCKS_PER_SEC;
  const std::string versions = versions_line(render::versions(levels));
  print_summary(scene, o, levels, versions, rendered_s, cpu_s);
  const int signal = end == RenderEnd::interrupted ? interrupt_signal() : 0;
  if (o.realtime) {
    if (signal != 0) {
      std::fprintf(stderr, "stopped by SIG%s after %.2f s\n", signal_name(signal), rendered_s);
      return 128 + signal;
    }
    return 0;
  }
  if (!o.png.empty()) {
    if (!write_plot(o.png, scene, std::max(rendered_s, 0.01), levels, versions, &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return kRenderFailed;
    }
  }
  const std::string wrote = (o.output == "-" ? std::string("standard output") : o.output) +
                            (o.png.empty() ? "" : " and " + o.png);
  if (signal != 0) {
    std::fprintf(stderr,
                 "interrupted by SIG%s at %.2f s of %.2f s: wrote what was rendered so far to %s\n",
                 signal_name(signal), rendered_s, scene.duration_s, wrote.c_str());
    return 128 + signal;
  }
  if (const uint64_t clipped = clipped_total(levels); clipped > 0) {
    double peak = 0;
    for (double p : levels.peak) peak = std::max(peak, p);
    std::fprintf(stderr,
                 "warning: the mix clips: peak %s, %llu samples at or beyond full scale%s; "
                 "lower the voices' volumes or move them further away\n",
                 db_text(peak).c_str(), static_cast<unsigned long long>(clipped),
                 o.format == SampleFormat::float32
                     ? " (kept as they are in the float file)"
                     : " (cut at full scale in the file; --format float keeps them)");
  }
  for (const std::string& r : replaced) std::fprintf(g_out, "replaced %s\n", r.c_str());
  std::fprintf(g_out, "wrote %s\n", wrote.c_str());
  return 0;
}

}  // namespace render
