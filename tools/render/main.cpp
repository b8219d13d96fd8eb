// kev3d-render: renders a scene through the host and the 3D provider to a WAV file
// with a PNG plot beside it. Without arguments it renders the built-in demo.
//
//   kev3d-render                                   demo.wav + demo.png here
//   kev3d-render a.wav b.wav --path orbit:4:6 --path line:-40,0,5:40,0,5:4@1 -o out.wav
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/host_api.h"
#include "tools/render/scene.h"

namespace {
constexpr double kMaxDuration = 3600;
constexpr double kPi = 3.14159265358979323846;

std::string png_beside(const std::string& wav) {
  const size_t slash = wav.find_last_of('/');
  const size_t dot = wav.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return wav.substr(0, dot) + ".png";
  return wav + ".png";
}

void print_summary(const render::Scene& scene, const render::Options& o,
                   const render::Levels& l, double cpu_s) {
  std::printf("voices: %zu", scene.voices.size());
  for (const render::Voice& v : scene.voices) std::printf("  [%s]", v.name.c_str());
  std::printf("\nspeakers: %s%s, %s\n", render::speakers_name(o.speakers),
              l.hrtf ? " (HRTF on)" : "", o.realtime ? "real time" : "offline");
  std::printf("callbacks seen: %zu", l.callbacks.size());
  for (const auto& [t, name] : l.callbacks) std::printf("  %s@%.3fs", name.c_str(), t);
  std::printf("\n");
  if (o.realtime) return;
  for (uint32_t c = 0; c < l.channels; ++c) {
    const double rms = l.frames ? std::sqrt(l.sum_squares[c] / double(l.frames)) : 0;
    std::printf("channel %u: peak %.4f (%.1f dBFS)  RMS %.4f (%.1f dBFS)\n", c, l.peak[c],
                l.peak[c] > 0 ? 20 * std::log10(l.peak[c]) : -INFINITY, rms,
                rms > 0 ? 20 * std::log10(rms) : -INFINITY);
  }
  std::printf("rendered %.2f s of audio in %.2f s of CPU: %.0fx real time\n", scene.duration_s,
              cpu_s, cpu_s > 0 ? scene.duration_s / cpu_s : 0.0);
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Renders a scene through the host and the 3D provider to a WAV file and a PNG "
               "plot. Without files it renders the built-in demo scene."};
  std::vector<std::string> files, paths;
  render::Options o;
  std::string output;
  double duration = 0;
  bool loop = false;
  const std::map<std::string, render::Speakers> speakers{
      {"headphones", render::Speakers::headphones},
      {"stereo", render::Speakers::stereo},
      {"quad", render::Speakers::quad},
      {"surround", render::Speakers::surround}};
  app.add_option("files", files, "mono WAV files, one voice each (8- or 16-bit PCM as is)")
      ->check(CLI::ExistingFile);
  app.add_option("-o,--output", output, "WAV file to write (default demo.wav, or render.wav)");
  app.add_option("-p,--path", paths,
                 "path of each voice in order: fixed:X,Y,Z | orbit:RADIUS[:PERIOD_S] | "
                 "line:X,Y,Z:X,Y,Z[:SECONDS], each optionally @START_S");
  app.add_option("-d,--duration", duration, "seconds to render")
      ->check(CLI::Range(0.01, kMaxDuration));
  app.add_option("-s,--speakers", o.speakers, "headphones, stereo, quad or surround")
      ->transform(CLI::CheckedTransformer(speakers, CLI::ignore_case));
  app.add_flag("--realtime", o.realtime, "play on the default audio device instead of a file");
  app.add_option("-r,--rate", o.rate, "output rate in Hz (offline)")
      ->check(CLI::Range(8000u, 192000u));
  app.add_flag("-l,--loop", loop, "loop every voice for the whole duration");
  app.add_option("--provider", o.provider, "the provider library to load (default: the one built "
                 "beside this tool)");
  app.add_flag("-q,--quiet", o.quiet, "no progress bar");
  CLI11_PARSE(app, argc, argv);

  render::Scene scene;
  if (files.empty()) {
    if (!paths.empty()) {
      std::fprintf(stderr, "error: --path needs voice files to move\n");
      return 1;
    }
    scene = render::demo_scene();
    o.output = output.empty() ? "demo.wav" : output;
  } else {
    if (paths.size() > files.size()) {
      std::fprintf(stderr, "error: %zu paths for %zu voice files\n", paths.size(), files.size());
      return 1;
    }
    if (files.size() > 16) {
      std::fprintf(stderr, "error: at most 16 voices play at once (%zu files given)\n",
                   files.size());
      return 1;
    }
    o.output = output.empty() ? "render.wav" : output;
    double longest = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      std::string error, note;
      std::optional<render::Voice> v = render::load_voice(files[i], &error, &note);
      if (!v) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
      }
      if (!note.empty()) std::fprintf(stderr, "note: %s\n", note.c_str());
      if (i < paths.size()) {
        std::optional<render::Path> p = render::parse_path(paths[i], &error);
        if (!p) {
          std::fprintf(stderr, "error: %s\n", error.c_str());
          return 1;
        }
        v->path = *p;
      } else {
        // Unplaced voices stand round the listener, 3 units away.
        const double a = 2 * kPi * double(i) / double(files.size()) + kPi / 4;
        v->path.kind = render::Path::fixed;
        v->path.at = {3 * std::sin(a), 0, 3 * std::cos(a)};
      }
      v->loops = loop ? 0 : 1;
      v->end_callback = !loop;
      const double frames = double(v->data.size()) / (v->bits / 8) / v->channels;
      longest = std::max(longest, v->path.start_s + frames / v->rate);
      scene.voices.push_back(std::move(*v));
    }
    scene.duration_s = loop ? 10.0 : std::min(kMaxDuration, longest + 1.0);
  }
  if (duration > 0) scene.duration_s = duration;

  render::Levels levels;
  std::string error;
  const std::clock_t c0 = std::clock();
  const bool rendered = render::render_scene(scene, o, &levels, &error);
  // The provider is unloaded by now: closing the output lets the device go too.
  NUV_digital_handle_release(nullptr);
  if (!rendered) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  const double cpu_s = double(std::clock() - c0) / CLOCKS_PER_SEC;
  print_summary(scene, o, levels, cpu_s);
  if (o.realtime) return 0;
  const std::string png = png_beside(o.output);
  if (!render::write_plot(png, scene, levels, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 2;
  }
  std::printf("wrote %s and %s\n", o.output.c_str(), png.c_str());
  return 0;
}
