// kev3d-render's command line: its options, parsed and dispatched to the command
// they name; the work lives in the files named for it.
//
// Exit status: 0 rendered (also with a clipping warning), --help, --version;
// 1 bad input (files, options, scene); 2 the render failed; 128 + N stopped by signal N.
// A batch exits with the worst status of its scenes.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "tools/render/cli/command_line.h"
#include "tools/render/cli/version.h"
#include "tools/render/scene/names.h"
#include "tools/render/scene/scene_file.h"

namespace render {
namespace {
// "--loudnes: no such option; did you mean --loudness?" for the first option of the
// command line that the tool does not have, when one it has is near it; else empty.
std::string misspelt_option(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> known;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& n : o->get_lnames()) known.push_back("--" + n);
    for (const std::string& n : o->get_snames()) known.push_back("-" + n);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) continue;
    const std::string name = arg.substr(0, arg.find('='));
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    const std::string meant = nearest_name(name, known);
    return meant.empty() ? std::string() : name + ": no such option; did you mean " + meant + "?";
  }
  return {};
}
}  // namespace

int tool_main(int argc, char** argv) {
  CLI::App app{
      "Renders a scene through the host and the 3D provider to a sound file and a PNG "
      "plot. Give a scene file (.toml, or - for standard input), several scene files (a "
      "batch), or mono sound files placed with --path; with none it renders the built-in "
      "demo scene.\n\nExit status: 0 rendered (also when the mix clips, with a warning), "
      "--help, --version; 1 bad input; 2 the render failed; 128+N stopped by signal N (the "
      "part rendered is kept); a batch: the worst of its scenes."};
  CommandLine c;
  bool show_version = false;
  app.add_option("files", c.files,
                 "a scene file (.toml; - reads one from standard input), several scene files, "
                 "or mono sound files (any type libsndfile reads: WAV, FLAC, Ogg, AIFF, "
                 "CAF...), one voice each (8- or 16-bit PCM as is, other encodings converted "
                 "to 16-bit)");
  app.add_option("-o,--output", c.output,
                 "the sound file to write (default demo.wav, or the scene's name, or "
                 "render.wav); its extension gives the type; - for standard output (a file "
                 "or a pipe); with several scenes, the folder to write them to");
  app.add_option("--type", c.type_text,
                 "the type of sound file: wav (RF64 beyond 4 GB), rf64, w64, flac, aiff or "
                 "caf (default: from -o's extension, else wav)");
  app.add_option("--png", c.png, "the plot (default: the sound file's name with .png)");
  app.add_flag("--no-png", c.no_png, "no plot");
  app.add_option("--json", c.json,
                 "also write the summary as JSON, the same figures as the text (with --info, the "
                 "recorded session's), to this file or - for standard output (the text then "
                 "goes to standard error)");
  app.add_flag("-n,--no-clobber", c.no_clobber,
               "refuse to replace an output that exists (by default it is replaced and "
               "named)");
  app.add_option("-p,--path", c.paths,
                 "path of each sound file's voice in order: fixed:X,Y,Z | "
                 "orbit:RADIUS[:PERIOD_S] | line:X,Y,Z:X,Y,Z[:SECONDS], each optionally "
                 "@START_S")
      ->allow_extra_args(false);  // one path per -p, so files may follow it
  app.add_option("-d,--duration", c.duration_text,
                 "how long to render, 0.01 s to 4 h: 90, 90s, 1.5m or 1:30; a recorded session "
                 "is cut to it (or played on in silence past its end)");
  app.add_option("--from", c.from_text,
                 "render only the part from this time on (as -d is written), its samples those "
                 "of the whole render: the scene before it is rendered and left out");
  app.add_option("--to", c.to_text,
                 "render only the part up to this time (at most the length: -d lengthens it)");
  app.add_option("--solo", c.solo,
                 "hear only these voices (names as the scene gives them, NAME[,NAME...]): the "
                 "others play silence, so the voices heard are exactly as in the mix; not for a "
                 "replay, whose calls are made as they were")
      ->delimiter(',')
      ->type_name("NAMES");
  app.add_option("--mute", c.mute, "leave these voices out (NAME[,NAME...]), as --solo does")
      ->delimiter(',')
      ->type_name("NAMES");
  app.add_flag("--stems", c.stems,
               "also write a sound file per voice heard, named after the output and the voice "
               "(street-1-car.wav): that voice alone, with the scene's timing; the stems add "
               "up to the mix (not for a replay, nor -o -)");
  app.add_option("-s,--speakers", c.speakers_text,
                 "stereo, headphones, quad, surround (also 5.1) or 7.1 (default: stereo; in real time, the device's layout)");
  app.add_option("-r,--rate", c.rate_text,
                 "output rate, 8000 to 192000 Hz: 48000 or 48k (default 44100)");
  app.add_option("--hrtf", c.hrtf,
                 "with -s headphones: the HRTF data set to run, by name (default: the scene's "
                 "hrtf, else OpenAL Soft's own)");
  app.add_flag("--list-hrtf", c.list_hrtf,
               "list the HRTF data sets OpenAL Soft finds at the output rate (-r, the scene's "
               "rate, or 44100 Hz), the default first, and exit");
  app.add_option("--format", c.format_text,
                 "pcm16 (default; rounded, not dithered), pcm24 or float (keeps overs); "
                 "FLAC holds pcm16 or pcm24");
  app.add_flag("--loudness", c.loudness,
               "also measure integrated loudness (LUFS) and true peak (about 1.2 s of CPU per "
               "channel for every 10 minutes of audio at 44100 Hz, whatever the voices)");
  app.add_flag("--realtime", c.realtime,
               "play on an audio device (the sound server's default unless --device names one) "
               "instead of writing a file, in the device's layout unless -s asks for another");
  app.add_option("--device", c.device,
                 "with --realtime: the device to play on, by its name or number in "
                 "--list-devices (null plays to nothing)");
  app.add_option("--latency", c.latency_ms,
                 "with --realtime: the output latency to ask of the device, 10 to 2000 ms "
                 "(default 40); the sound server's grant is shown")
      ->check(CLI::Range(10, 2000).description(""))
      ->type_name("MS");
  app.add_flag("--list-devices", c.list_devices,
               "list the sound server's output devices: number, name, channels, default rate, "
               "the default marked");
  app.add_option("--head-tracking", c.head_tracking,
                 "with --realtime: turn the listener as a head tracker says (udp:PORT: "
                 "OpenTrack's \"UDP over network\" output, sent to this machine's loopback "
                 "address)");
  app.add_flag("--head-moves", c.head_moves,
               "with --head-tracking: the tracker moves the listener too, not only turns it");
  app.add_flag("-l,--loop", c.loop, "loop every sound file's voice for the whole duration");
  app.add_option("-j,--jobs", c.jobs, "scenes of a batch rendered at once (default: one per core)")
      ->check(CLI::Range(1, 1024).description(""))
      ->type_name("N");
  app.add_option("--provider", c.provider,
                 "the provider library to load (default: the one installed with this tool)");
  app.add_flag("-q,--quiet", c.quiet, "no progress line");
  app.add_option("--replay", c.replay,
                 "render a recorded session (a KEV3D_TRACE file) instead of a scene, with the "
                 "outputs and options of any render");
  app.add_flag("--info", c.info, "with --replay: summarise the session, render nothing");
  app.add_flag("-V,--version", show_version,
               "the versions of the tool, the provider and OpenAL Soft, and OpenAL's settings");
  app.footer(
      "Examples:\n"
      "  kev3d-render                                  the demo: demo.wav and demo.png\n"
      "  kev3d-render street.toml -d 1:30 -r 48k       street.wav and street.png\n"
      "  kev3d-render street.toml -o street.flac --format pcm24 --no-png\n"
      "  kev3d-render bee.wav -p orbit:4:6 -l -d 20    one sound circling the listener\n"
      "  kev3d-render scenes/*.toml -o out/ -j 4       a batch, four at once\n"
      "  kev3d-render street.toml -o - | sox -t wav - -d    play while it renders\n"
      "  cat street.toml | kev3d-render - -d 4 -o short.wav   a scene from standard input\n"
      "  kev3d-render --list-devices                   the devices to play on\n"
      "  kev3d-render street.toml --realtime --device 2 --latency 20   played on device 2\n"
      "  kev3d-render orbit.toml --realtime -s headphones --head-tracking udp:4242");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    if (const std::string meant = misspelt_option(app, argc, argv); !meant.empty()) {
      std::fprintf(stderr, "error: %s (see --help)\n", meant.c_str());
      return kBadInput;
    }
    std::fprintf(stderr, "error: %s (see --help)\n", e.what());
    return kBadInput;
  }
  if (show_version) {
    const std::string provider = c.provider.empty() ? find_provider() : c.provider;
    const Versions v = versions(provider);
    std::printf("kev3d-render %s\nprovider: %s (%s)\nOpenAL Soft: %s\n", v.tool.c_str(),
                v.provider.c_str(), provider.c_str(), v.openal.c_str());
    if (v.openal_config.empty()) std::printf("OpenAL settings: none (defaults)\n");
    for (const std::string& s : v.openal_config) std::printf("OpenAL setting: %s\n", s.c_str());
    return 0;
  }
  if (c.list_devices) return list_devices();
  if (c.list_hrtf) {
    uint32_t rate = 44100;
    std::string error;
    if (!c.rate_text.empty() && !parse_rate(c.rate_text, &rate, &error)) return bad(error);
    if (c.rate_text.empty() && c.files.size() == 1 && is_scene_file(c.files[0]) &&
        c.files[0] != "-")
      rate = scene_files(c.files[0]).rate.value_or(rate);
    return list_hrtf(rate);
  }
  if (c.jobs == 0) c.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (c.replay.empty() && !c.info && is_batch(c)) return render_batch(c, argv[0]);
  return render_one(c);
}

}  // namespace render
