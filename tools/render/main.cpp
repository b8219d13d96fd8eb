// kev3d-render: renders a scene through the host and the 3D provider to a WAV file
// with a PNG plot beside it. Without arguments it renders the built-in demo.
//
//   kev3d-render                                   demo.wav + demo.png here
//   kev3d-render scene.toml -o scene.wav           a scene file
//   kev3d-render a.wav b.wav --path orbit:4:6 --path line:-40,0,5:40,0,5:4@1 -o out.wav
//
// Exit status: 0 rendered (also with a clipping warning), --help, --version;
// 1 bad input (files, options, scene); 2 the render failed; 128 + N stopped by signal N.
#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "platform/host_api.h"
#include "tools/render/scene.h"

namespace {
constexpr int kBadInput = 1;
constexpr int kRenderFailed = 2;
constexpr double kPi = 3.14159265358979323846;

// main switches this before the summary is printed, so summary text never mixes with the WAV bytes
// on standard output.
std::FILE* g_out = stdout;  // the summary; stderr when the WAV goes to stdout

// Prints the reason and hands back the exit status, so a check in main can report and leave in one
// step with `return bad(...)`.
int bad(const std::string& why) {
  std::fprintf(stderr, "error: %s\n", why.c_str());
  return kBadInput;
}

// Callers print "SIG" in front of the result, so SIGTERM reads "SIGTERM"; a signal other than
// these two reads "SIG?".
const char* signal_name(int n) { return n == SIGINT ? "INT" : n == SIGTERM ? "TERM" : "?"; }

std::string png_beside(const std::string& wav) {
  const size_t slash = wav.find_last_of('/');
  const size_t dot = wav.find_last_of('.');
  // A dot counts as the start of an extension only after the last slash: "a/take.wav" gives
  // "a/take.png", but "out.d/take" has no extension and gives "out.d/take.png" instead of cutting
  // the directory's name.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return wav.substr(0, dot) + ".png";
  return wav + ".png";
}

// A number option checked here, so that its error says what was wrong.
bool number_option(const std::string& name, const std::string& text, double lo, double hi,
                   const char* unit, double* out, std::string* error) {
  // strtod is skipped for empty text, so end stays null there. Otherwise end must reach the
  // terminator: "48k" stops at the k and is refused, while "4.41e4" passes. The isfinite test
  // turns away "inf", "nan" and numbers too large for a double, such as "1e999".
  char* end = nullptr;
  const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v)) {
    *error = name + ": \"" + text + "\" is not a number of " + unit;
    return false;
  }
  // Both bounds are themselves allowed. On any failure the caller's value is left as it was and
  // only the error text is set.
  if (v < lo || v > hi) {
    char range[128];
    std::snprintf(range, sizeof range, "%s: %s %s is outside %g to %g %s", name.c_str(),
                  text.c_str(), unit, lo, hi, unit);
    *error = range;
    return false;
  }
  *out = v;
  return true;
}

std::string db_text(double v) {
  // Written as a negated comparison so that zero, and also NaN, give the fixed text instead of
  // reaching log10. A level of 0.5 prints as -6.0 dBFS.
  if (!(v > 0)) return "-inf dBFS";
  char s[32];
  std::snprintf(s, sizeof s, "%+.1f dBFS", 20 * std::log10(v));
  return s;
}

// Reads g_out when called, so main must have settled where the summary goes before this point. It
// runs for interrupted renders too, and the figures then cover only the part that was rendered.
void print_summary(const render::Scene& scene, const render::Options& o, const render::Levels& l,
                   const std::string& versions, double rendered_s, double cpu_s) {
  std::FILE* out = g_out;
  std::fprintf(out, "%s\n", versions.c_str());
  std::fprintf(out, "voices: %zu", scene.voices.size());
  for (const render::Voice& v : scene.voices) std::fprintf(out, "  [%s]", v.name.c_str());
  std::fprintf(out, "\nspeakers: %s%s, %s\n", render::speakers_name(o.speakers),
               l.hrtf ? " (HRTF on)" : "", o.realtime ? "real time" : "offline");
  std::fprintf(out, "callbacks seen: %zu", l.callbacks.size());
  for (const auto& [t, name] : l.callbacks) std::fprintf(out, "  %s@%.3fs", name.c_str(), t);
  std::fprintf(out, "\n");
  // Playing on a device ends the summary here: the level, loudness and speed lines below are
  // printed for file renders only.
  if (o.realtime) return;
  for (uint32_t c = 0; c < l.channels; ++c) {
    // RMS is the square root of the mean square over the frames rendered. A render stopped before
    // its first frame has no frames, and reports 0 instead of dividing by zero.
    const double rms = l.frames ? std::sqrt(l.sum_squares[c] / double(l.frames)) : 0;
    std::fprintf(out, "channel %u: peak %.4f (%s)  RMS %.4f (%s)", c, l.peak[c],
                 db_text(l.peak[c]).c_str(), rms, db_text(rms).c_str());
    if (l.has_loudness) {
      // A true peak that is not finite, as silence gives in decibels, gets fixed text so the
      // output does not depend on how printf spells infinity.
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
  // The speed is audio time over processor time: 60 s of audio in 1.5 s of CPU prints 40x. A very
  // short render can measure 0 s of CPU, and then 0x is printed instead of a division by zero.
  std::fprintf(out, "rendered %.2f s of audio in %.2f s of CPU: %.0fx real time\n", rendered_s,
               cpu_s, cpu_s > 0 ? rendered_s / cpu_s : 0.0);
}
}  // namespace

// Works in a fixed order: parse the options, build the scene, settle the rate, speakers and
// outputs, check them, then render, summarise and plot. Each exit with kBadInput comes before
// render_scene is called; failures from there on return kRenderFailed.
int main(int argc, char** argv) {
  CLI::App app{
      "Renders a scene through the host and the 3D provider to a WAV file and a PNG "
      "plot. Give a scene file (.toml), or mono WAV files placed with --path; with "
      "neither it renders the built-in demo scene.\n\nExit status: 0 rendered (also "
      "when the mix clips, with a warning), --help, --version; 1 bad input; 2 the "
      "render failed; 128+N stopped by signal N (the part rendered is kept)."};
  std::vector<std::string> files, paths;
  render::Options o;
  // Numbers and names are taken as text and checked further down, so the messages are the tool's
  // own. An empty string also means that the option was not given, which later decides between the
  // command line and the scene.
  std::string output, png, duration_text, rate_text, speakers_text, format_text;
  bool loop = false, show_version = false;
  app.add_option("files", files,
                 "a scene file (.toml), or mono WAV files, one voice each (8- or 16-bit PCM "
                 "as is, other encodings converted to 16-bit)");
  app.add_option("-o,--output", output,
                 "WAV file to write (default demo.wav, or the scene's or render.wav); - for "
                 "standard output redirected to a file");
  app.add_option("--png", png, "the plot (default: the WAV's name with .png)");
  app.add_option("-p,--path", paths,
                 "path of each WAV file's voice in order: fixed:X,Y,Z | orbit:RADIUS[:PERIOD_S] "
                 "| line:X,Y,Z:X,Y,Z[:SECONDS], each optionally @START_S")
      ->allow_extra_args(false);  // one path per -p, so files may follow it
  app.add_option("-d,--duration", duration_text, "seconds to render (0.01 to 14400)");
  app.add_option("-s,--speakers", speakers_text, "stereo, headphones, quad or surround (5.1)");
  app.add_option("-r,--rate", rate_text, "output rate in Hz, 8000 to 192000 (default 44100)");
  app.add_option("--format", format_text,
                 "pcm16 (default; rounded, not dithered), pcm24 or float (keeps overs)");
  app.add_flag("--loudness", o.loudness,
               "also measure integrated loudness (LUFS) and true peak (costs about as much as "
               "the mix)");
  app.add_flag("--realtime", o.realtime, "play on the default audio device instead of a file");
  app.add_flag("-l,--loop", loop, "loop every WAV file's voice for the whole duration");
  app.add_option("--provider", o.provider,
                 "the provider library to load (default: the one installed with this tool)");
  app.add_flag("-q,--quiet", o.quiet, "no progress line");
  app.add_flag("-V,--version", show_version,
               "the versions of the tool, the provider and OpenAL Soft, and OpenAL's settings");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help arrives as an exception with exit code 0, and app.exit prints the help for it. Real
    // errors carry the library's own codes, so they are mapped to kBadInput to keep the documented
    // exit status.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "error: %s (see --help)\n", e.what());
    return kBadInput;
  }
  if (o.provider.empty()) o.provider = render::find_provider();
  // A reference into o, so it must be taken after the default provider has been filled in or it
  // would be read while empty by nothing but chance of order; later uses see the same string that
  // render_scene gets.
  const std::string& provider = o.provider;
  // Handled before the other options are checked, so --version answers even beside options that
  // would otherwise be refused.
  if (show_version) {
    const render::Versions v = render::versions(provider);
    std::printf("kev3d-render %s\nprovider: %s (%s)\nOpenAL Soft: %s\n", v.tool.c_str(),
                v.provider.c_str(), provider.c_str(), v.openal.c_str());
    if (v.openal_config.empty()) std::printf("OpenAL settings: none (defaults)\n");
    for (const std::string& c : v.openal_config) std::printf("OpenAL setting: %s\n", c.c_str());
    return 0;
  }

  // Options that mean nothing when playing on a device are refused, not ignored.
  if (o.realtime) {
    // The first entry that was given is the one reported. Duration, speakers, loop, paths and
    // provider are not listed because they still have a meaning on a device.
    const std::pair<bool, const char*> offline_only[] = {{!output.empty(), "-o"},
                                                         {!png.empty(), "--png"},
                                                         {!rate_text.empty(), "-r"},
                                                         {!format_text.empty(), "--format"},
                                                         {o.loudness, "--loudness"}};
    for (const auto& [given, name] : offline_only)
      if (given)
        return bad(std::string(name) +
                   " applies to files: --realtime plays on the audio "
                   "device at its own rate and writes nothing");
  }
  std::string error;
  // Keeps the parsed rate until the scene is loaded, since only then is it known whether the scene
  // has a rate of its own. The duration has a separate variable and must not be parsed into this
  // one.
  double number = 0;
  if (!rate_text.empty()) {
    if (!number_option("--rate", rate_text, 8000, 192000, "Hz", &number, &error)) return bad(error);
    // The rate is later cast to an unsigned integer, which would silently cut 44100.5 to 44100; it
    // is refused here instead.
    if (number != std::floor(number))
      return bad("--rate: " + rate_text + " is not a whole number of Hz");
  }
  static const std::map<std::string, render::Speakers> speaker_names{
      {"stereo", render::Speakers::stereo},
      {"headphones", render::Speakers::headphones},
      {"quad", render::Speakers::quad},
      {"surround", render::Speakers::surround}};
  // Names are checked here but looked up only after the scene is loaded. This check is what keeps
  // the later speaker_names.at() from throwing.
  if (!speakers_text.empty() && speaker_names.count(speakers_text) == 0)
    return bad("--speakers: \"" + speakers_text +
               "\" is not one of stereo, headphones, quad, surround");
  static const std::map<std::string, render::SampleFormat> format_names{
      {"pcm16", render::SampleFormat::pcm16},
      {"pcm24", render::SampleFormat::pcm24},
      {"float", render::SampleFormat::float32}};
  if (!format_text.empty()) {
    const auto it = format_names.find(format_text);
    if (it == format_names.end())
      return bad("--format: \"" + format_text + "\" is not one of pcm16, pcm24, float");
    o.format = it->second;
  }
  // 0 stands for "not given". A given duration is at least 0.01, so the two cannot be confused.
  double duration = 0;
  if (!duration_text.empty() && !number_option("--duration", duration_text, 0.01,
                                               render::kMaxDurationS, "seconds", &duration, &error))
    return bad(error);

  render::Scene scene;
  std::vector<std::string> inputs, notes;
  // Longer than 5 characters means there is a name before ".toml", and it keeps the subtraction in
  // the compare from wrapping below zero. The match is case-sensitive.
  const bool scene_file = files.size() == 1 && files[0].size() > 5 &&
                          files[0].compare(files[0].size() - 5, 5, ".toml") == 0;
  std::string default_output = "render.wav";
  if (files.empty()) {
    if (!paths.empty()) return bad("--path needs voice files to move");
    scene = render::demo_scene();
    default_output = "demo.wav";
  } else if (scene_file) {
    if (!paths.empty())
      return bad(
          "--path places WAV files given on the command line; a scene file gives its voices' "
          "paths");
    if (loop)
      return bad(
          "--loop applies to WAV files given on the command line; a scene file gives each voice's "
          "loops");
    std::optional<render::Scene> s = render::load_scene(files[0], &error, &notes);
    // Notes are printed before the result is tested, so they appear even when loading fails.
    for (const std::string& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
    if (!s) return bad(error);
    scene = std::move(*s);
    // The scene file and its voices' files are all collected as inputs, so check_outputs can
    // refuse an output that would overwrite one of them.
    inputs.push_back(files[0]);
    for (const render::Voice& v : scene.voices) inputs.push_back(v.file);
    // The default name drops the directory and the extension, so the WAV goes to the current
    // directory: "scenes/rain.toml" gives "rain.wav". Without a slash, npos + 1 wraps to 0 and the
    // name starts at the first character.
    const std::string& f = files[0];
    default_output =
        f.substr(f.find_last_of('/') + 1, f.size() - 5 - (f.find_last_of('/') + 1)) + ".wav";
  } else {
    // Fewer paths than files is fine: paths are matched to files in order, and the files left over
    // are placed on a ring below.
    if (paths.size() > files.size())
      return bad(std::to_string(paths.size()) + " paths for " + std::to_string(files.size()) +
                 " voice files");
    double longest = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i].size() > 5 && files[i].compare(files[i].size() - 5, 5, ".toml") == 0)
        return bad(files[i] + ": a scene file is rendered on its own, without WAV files");
      // Emptied for each file, otherwise the notes of earlier voices would be printed again.
      notes.clear();
      std::optional<render::Voice> v = render::load_voice(files[i], &error, &notes);
      for (const std::string& n : notes) std::fprintf(stderr, "%s\n", n.c_str());
      if (!v) return bad(error);
      if (i < paths.size()) {
        std::optional<render::Path> p = render::parse_path(paths[i], &error);
        if (!p) return bad(error);
        v->path = *p;
      } else {
        // Unplaced voices stand round the listener, 3 units away.
        const double a = 2 * kPi * double(i) / double(files.size()) + kPi / 4;
        // The angle starts at 45 degrees and steps by a full turn over the number of files. The
        // index counts placed voices too, so they leave gaps: with two files and one path, the
        // second voice stands at 225 degrees, x and z both about -2.12.
        v->path.kind = render::Path::fixed;
        v->path.at = {3 * std::sin(a), 0, 3 * std::cos(a)};
      }
      // A loop count of 0 goes with --loop, where the voice runs for the whole duration; only a
      // voice that plays once asks for an end callback.
      v->loops = loop ? 0 : 1;
      v->end_callback = !loop;
      // Voices are mono, so a frame is one sample: 88200 bytes at 16 bits are 44100 frames, which
      // is 1 s at 44100 Hz.
      const double frames = double(v->bytes()) / (v->bits / 8);
      longest = std::max(longest, v->path.start_s + frames / v->rate);
      inputs.push_back(files[i]);
      scene.voices.push_back(std::move(*v));
    }
    // Looped voices have no end to measure, so 10 s is used. Otherwise a second is added after the
    // last voice ends: one that starts at 2 s and lasts 1 s gives a 4 s render.
    scene.duration_s = loop ? 10.0 : std::min(render::kMaxDurationS, longest + 1.0);
  }
  // Comes after the scene is built so that --duration wins over the scene's own length and the
  // ones worked out above.
  if (duration > 0) scene.duration_s = duration;
  if (o.realtime && scene.rate)
    std::fprintf(stderr,
                 "note: the scene's rate is for files; in real time the device plays at "
                 "its own rate\n");
  // The command line wins over the scene, and with neither the default in Options stands. The
  // speakers below follow the same order.
  if (rate_text.empty() && scene.rate)
    o.rate = *scene.rate;
  else if (!rate_text.empty())
    o.rate = static_cast<uint32_t>(number);
  if (!speakers_text.empty())
    o.speakers = speaker_names.at(speakers_text);
  else if (scene.speakers)
    o.speakers = *scene.speakers;

  o.output = output.empty() ? default_output : output;
  if (o.output == "-") {
    // The WAV takes standard output, so the summary and the closing "wrote" line move to stderr.
    g_out = stderr;
    if (!o.realtime && !render::stdout_takes_wav(&error)) return bad(error);
  }
  // A WAV on standard output has no name to derive the plot's from, so no plot is made unless
  // --png names one. An empty o.png means no plot from here on.
  o.png = !png.empty() ? png : o.output == "-" ? std::string() : png_beside(o.output);
  // Needs both output names in their final form and the full list of inputs, so it cannot move
  // above the code that builds the scene.
  if (!o.realtime && !render::check_outputs(o.output, o.png, inputs, &error)) return bad(error);

  for (const render::Voice& v : scene.voices) {
    // Only a warning: the render goes on and the exit status is not changed by it. A start exactly
    // at the end counts as never heard.
    if (v.path.start_s >= scene.duration_s)
      std::fprintf(stderr,
                   "warning: voice \"%s\"%s starts at %.2f s, after the render ends at "
                   "%.2f s: it is never heard\n",
                   v.name.c_str(),
                   v.line > 0 ? (" (line " + std::to_string(v.line) + ")").c_str() : "",
                   v.path.start_s, scene.duration_s);
  }

  if (!render::check_concurrency(scene, &error)) return bad(error);

  const std::string versions = render::versions_line(render::versions(provider));
  render::interrupt_install();
  render::Levels levels;
  double rendered_s = 0;
  // clock() counts processor time, not time on the wall, and is started this late so that loading
  // files and querying versions are not charged to the render.
  const std::clock_t c0 = std::clock();
  const render::RenderEnd end = render::render_scene(scene, o, &levels, &rendered_s, &error);
  // The provider is unloaded by now: closing the output lets the device go too.
  NUV_digital_handle_release(nullptr);
  if (end == render::RenderEnd::failed) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kRenderFailed;
  }
  const double cpu_s = double(std::clock() - c0) / CLOCKS_PER_SEC;
  print_summary(scene, o, levels, versions, rendered_s, cpu_s);
  // 0 means the render ran to its end. An interrupted one still gets its summary and plot, and
  // then exits with 128 plus the signal: 130 for SIGINT, 143 for SIGTERM.
  const int signal = end == render::RenderEnd::interrupted ? render::interrupt_signal() : 0;
  if (o.realtime) {
    if (signal != 0) {
      std::fprintf(stderr, "stopped by SIG%s after %.2f s\n", signal_name(signal), rendered_s);
      return 128 + signal;
    }
    return 0;
  }
  if (!o.png.empty()) {
    // A render interrupted at once may have produced 0 s; the floor of 0.01 s keeps the plot's
    // time span above zero.
    if (!render::write_plot(o.png, scene, std::max(rendered_s, 0.01), levels, versions,
                            &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return kRenderFailed;
    }
  }
  const std::string wrote = (o.output == "-" ? std::string("standard output") : o.output) +
                            (o.png.empty() ? "" : " and " + o.png);
  // Returns before the clipping check, so an interrupted render reports the interruption and not
  // the clipping.
  if (signal != 0) {
    std::fprintf(stderr,
                 "interrupted by SIG%s at %.2f s of %.2f s: wrote what was rendered so far to %s\n",
                 signal_name(signal), rendered_s, scene.duration_s, wrote.c_str());
    return 128 + signal;
  }
  // Clipping does not change the exit status. The peak shown is the highest of all channels, while
  // the count is the total from clipped_total.
  if (const uint64_t clipped = render::clipped_total(levels); clipped > 0) {
    double peak = 0;
    for (double p : levels.peak) peak = std::max(peak, p);
    std::fprintf(stderr,
                 "warning: the mix clips: peak %s, %llu samples at or beyond full scale%s; "
                 "lower the voices' volumes or move them further away\n",
                 db_text(peak).c_str(), static_cast<unsigned long long>(clipped),
                 o.format == render::SampleFormat::float32
                     ? " (kept as they are in the float file)"
                     : " (cut at full scale in the file; --format float keeps them)");
  }
  std::fprintf(g_out, "wrote %s\n", wrote.c_str());
  return 0;
}
