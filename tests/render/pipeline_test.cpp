// Every source through every output: the demo, a scene file, sound files on paths and a
// recorded session, each rendered to a sound file, a pipe, the sheet, the text summary
// and the JSON summary, and the outputs agree with the source and with each other: the
// length, the speakers, when each voice played. A replay is a render like any other:
// its sheet, summary and JSON are those of the render it was recorded from.
//
// The tool runs in a child process of the test, with the drawing linked here, so that
// the sheets it draws come back as data.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tools/render/cli/command_line.h"
#include "tools/render/plot/plot.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sheets a child drew, written where the parent reads them.
fs::path g_sheets_file;
bool draw_and_keep(const render::PlotRequest& r) {
  std::vector<render::PlotSheet> sheets;
  const bool ok =
      render::draw_plot({r.png, r.voices_png, r.record, r.levels, r.footer, r.error, &sheets});
  std::ofstream out(g_sheets_file, std::ios::app);
  for (const render::PlotSheet& s : sheets) {
    out << "S " << s.width << ' ' << s.height << '\t' << s.path << '\n';
    for (const auto& [text, b] : s.texts)
      out << "T " << b.x << ' ' << b.y << ' ' << b.w << ' ' << b.h << '\t' << text << '\n';
    for (const auto& [name, b] : s.panels)
      out << "P " << b.x << ' ' << b.y << ' ' << b.w << ' ' << b.h << '\t' << name << '\n';
  }
  return ok;
}

struct Sheet {
  std::vector<std::pair<std::string, render::PlotBox>> texts, panels;
  const render::PlotBox* panel(const std::string& name) const {
    for (const auto& [n, b] : panels)
      if (n == name) return &b;
    return nullptr;
  }
};

std::vector<Sheet> read_sheets(const fs::path& file) {
  std::vector<Sheet> sheets;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    std::istringstream head(line.substr(0, tab));
    char kind = 0;
    head >> kind;
    if (kind == 'S') {
      sheets.emplace_back();
      continue;
    }
    render::PlotBox b;
    head >> b.x >> b.y >> b.w >> b.h;
    if (sheets.empty()) continue;
    (kind == 'T' ? sheets.back().texts : sheets.back().panels)
        .emplace_back(line.substr(tab + 1), b);
  }
  return sheets;
}

struct Ran {
  int status = -1;
  std::string out, err, piped;  // stdout (or what went through the pipe), stderr
  std::vector<Sheet> sheets;
};

// The tool with `args` in `dir`, in a child of this process; `env` is set there first.
// With `pipe`, its standard output is a pipe read here.
Ran run(const fs::path& dir, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {}, bool pipe = false) {
  const fs::path sheets = dir / "sheets.txt", out = dir / "stdout.txt", err = dir / "stderr.txt";
  fs::remove(sheets);
  int fds[2] = {-1, -1};
  if (pipe && ::pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("ALSOFT_DRIVERS", "null", 1);
    unsetenv("KEV3D_TRACE");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
    if (pipe) {
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      close(fds[1]);
    } else if (freopen(out.c_str(), "w", stdout) == nullptr) {
      _exit(126);
    }
    g_sheets_file = sheets;
    render::use_plot_drawing(draw_and_keep);
    std::vector<std::string> all{"kev3d-render", "-q", "--provider", KEV3D_PROVIDER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = render::tool_main(static_cast<int>(all.size()), argv.data());
    std::fflush(nullptr);
    _exit(status);
  }
  Ran r;
  if (pipe) {
    close(fds[1]);
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.piped.append(buf, size_t(n));
    close(fds[0]);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (!pipe) r.out = slurp(out);
  r.err = slurp(err);
  r.sheets = read_sheets(sheets);
  return r;
}

struct Sound {
  int channels = 0, rate = 0;
  int64_t frames = -1;
};
Sound sound_of(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  sf_close(f);
  return {info.channels, info.samplerate, info.frames};
}

void write_tone(const fs::path& p, int format, int rate, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> s(static_cast<size_t>(std::lround(rate * seconds)));
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.4f * float(std::sin(0.06 * double(i)));
  sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

// A sound file's samples as floats, interleaved.
std::vector<float> samples_of(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<float> s(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

// The text of a sheet's that holds `part`, or "".
std::string text_with(const Sheet& s, const std::string& part) {
  for (const auto& [text, b] : s.texts)
    if (text.find(part) != std::string::npos) return text;
  return "";
}

// The line of `text` that starts with `head`, or "".
std::string line_of(const std::string& text, const std::string& head) {
  const size_t at = text.find(head);
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

class Pipeline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kev3d-pipeline-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_tone(dir_ / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 0.5);
    write_tone(dir_ / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 0.2);
    std::ofstream(dir_ / "scene.toml")
        << "duration = 3\nspeakers = \"surround\"\n"
           "[[voice]]\nname = \"once\"\nfile = \"tone.wav\"\npath = \"fixed:1,0,2\"\n"
           "[[voice]]\nname = \"looped, stopped\"\nfile = \"tone.wav\"\nstart = 1\nloops = 0\n"
           "stop = 1.2\npath = \"orbit:3:2\"\n"
           "[[voice]]\nname = \"cut by the end\"\nfile = \"tone.wav\"\nstart = 2.7\n"
           "path = { from = [-4, 0, 1], to = [4, 0, 1], seconds = 1 }\n";
    // The session to replay: the scene's render, recorded.
    const Ran recorded = run(dir_, {"scene.toml", "-o", "recorded.wav", "--no-png"},
                             {{"KEV3D_TRACE", (dir_ / "scene.k3t").string()}});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    ASSERT_TRUE(fs::exists(dir_ / "scene.k3t"));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path Pipeline::dir_;

struct Span {
  double from, to;
};

struct SourceCase {
  const char* name;
  std::vector<std::string> args;  // the source and its options
  const char* speakers;           // as the JSON names them
  const char* speakers_said;      // as the summary says them
  int channels;
  double seconds;
  std::vector<Span> voices;  // when each voice played, in the record's order
};

TEST_F(Pipeline, EverySourceThroughEveryOutputAgreesWithTheSource) {
  const std::vector<SourceCase> cases = {
      {"the demo",
       {},
       "stereo",
       "stereo",
       2,
       13,
       {{0, 13}, {3, 8}, {0, 13}, {1.5, 2.4}, {4, 4.9}, {6.5, 7.4}, {9, 9.9}, {11, 11.9}}},
      {"a scene file",
       {"scene.toml"},
       "surround",
       "surround (5.1)",
       6,
       3,
       {{0, 0.5}, {1, 2.2}, {2.7, 3}}},
      {"sound files on paths",
       {"tone.wav", "short.wav", "-p", "orbit:3:2", "-p", "fixed:-2,0,1@0.4", "-s", "quad"},
       "quad",
       "quad",
       4,
       1.6,
       {{0, 0.5}, {0.4, 0.6}}},
      {"a recorded session",
       {"--replay", "scene.k3t"},
       "surround",
       "surround (5.1)",
       6,
       3,
       {{0, 0.5}, {1, 2.2}, {2.7, 3}}},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : {"out.wav", "out.png", "out.json", "pipe.json"}) fs::remove(dir_ / f);
    std::vector<std::string> to_files = c.args, to_pipe = c.args;
    to_files.insert(to_files.end(), {"-o", "out.wav", "--json", "out.json"});
    to_pipe.insert(to_pipe.end(), {"-o", "-", "--no-png", "--json", "pipe.json"});
    const Ran files = run(dir_, to_files);
    ASSERT_EQ(files.status, 0) << files.err;
    const Ran piped = run(dir_, to_pipe, {}, true);
    ASSERT_EQ(piped.status, 0) << piped.err;
    const auto frames = static_cast<int64_t>(std::lround(c.seconds * 44100));

    // The sound file and the stream through the pipe.
    const Sound file = sound_of(dir_ / "out.wav");
    EXPECT_EQ(file.channels, c.channels);
    EXPECT_EQ(file.frames, frames);
    std::ofstream(dir_ / "piped.wav", std::ios::binary) << piped.piped;
    const Sound stream = sound_of(dir_ / "piped.wav");
    EXPECT_EQ(stream.channels, c.channels);
    EXPECT_EQ(stream.frames, frames);

    // The text summary.
    char rendered[64];
    std::snprintf(rendered, sizeof rendered, "rendered %.2f s of audio", c.seconds);
    EXPECT_NE(files.out.find(rendered), std::string::npos) << files.out;
    EXPECT_EQ(
        line_of(files.out, "speakers: ").rfind("speakers: " + std::string(c.speakers_said), 0), 0u)
        << files.out;
    EXPECT_NE(piped.err.find(rendered), std::string::npos) << "the summary beside a pipe";

    // The JSON summary, to a file beside each.
    for (const char* name : {"out.json", "pipe.json"}) {
      SCOPED_TRACE(name);
      const json j = json::parse(slurp(dir_ / name), nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << slurp(dir_ / name);
      EXPECT_EQ(j["render"]["speakers"], c.speakers);
      EXPECT_EQ(j["render"]["channels"], c.channels);
      EXPECT_NEAR(j["render"]["rendered_s"].get<double>(), c.seconds, 1e-9);
      EXPECT_EQ(j["render"]["frames"], frames);
      ASSERT_EQ(j["voices"].size(), c.voices.size());
      for (size_t i = 0; i < c.voices.size(); ++i) {
        const json& v = j["voices"][i];
        EXPECT_TRUE(v["heard"].get<bool>()) << i;
        EXPECT_NEAR(v["start_s"].get<double>(), c.voices[i].from, 1e-3) << i;
        EXPECT_NEAR(v["end_s"].get<double>(), c.voices[i].to, 1e-3) << i;
      }
    }

    // The sheet: its title, and a lane for each voice over the time it played.
    ASSERT_EQ(files.sheets.size(), 1u);
    const Sheet& sheet = files.sheets[0];
    char length[32];
    std::snprintf(length, sizeof length, ", %.2f s, ", c.seconds);
    const auto title = std::find_if(sheet.texts.begin(), sheet.texts.end(), [](const auto& t) {
      return t.first.find(" channels, ") != std::string::npos;
    });
    ASSERT_NE(title, sheet.texts.end());
    EXPECT_NE(title->first.find(length), std::string::npos) << title->first;
    EXPECT_NE(title->first.find(std::to_string(c.channels) + " channels"), std::string::npos)
        << title->first;
    const render::PlotBox* lanes = sheet.panel("voices");
    ASSERT_NE(lanes, nullptr);
    const double seconds_per_pixel = c.seconds / lanes->w;
    for (size_t i = 0; i < c.voices.size(); ++i) {
      const render::PlotBox* lane = sheet.panel("lane " + std::to_string(i + 1));
      ASSERT_NE(lane, nullptr) << i;
      EXPECT_NEAR((lane->x - lanes->x) * seconds_per_pixel, c.voices[i].from,
                  1.5 * seconds_per_pixel)
          << i;
      EXPECT_NEAR((lane->x + lane->w - lanes->x) * seconds_per_pixel, c.voices[i].to,
                  1.5 * seconds_per_pixel)
          << i;
    }
  }
}

// The sheet's panels as data to compare: the lanes by where they lie in time (a replay
// numbers its voices in the order they started), every other panel as it is.
std::vector<std::string> panels_of(const Sheet& s) {
  std::vector<std::string> out;
  for (const auto& [name, b] : s.panels) {
    char line[160];
    if (name.rfind("lane ", 0) == 0)
      std::snprintf(line, sizeof line, "lane at %.2f, %.2f wide", b.x, b.w);
    else
      std::snprintf(line, sizeof line, "%s at %.2f,%.2f %.2fx%.2f", name.c_str(), b.x, b.y, b.w,
                    b.h);
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What the figures beside the views say: the levels, the callbacks, the clips.
std::vector<std::string> figures_of(const Sheet& s) {
  std::vector<std::string> out;
  const render::PlotBox* f = s.panel("figures");
  if (f == nullptr) return out;
  for (const auto& [text, b] : s.texts)
    if (b.x >= f->x && b.y >= f->y && b.y <= f->y + f->h) out.push_back(text);
  return out;
}

// The times of the callbacks, and the voices' spans, from a JSON summary.
std::vector<double> callback_times(const json& j) {
  std::vector<double> t;
  for (const json& c : j["callbacks"]) t.push_back(c["time_s"]);
  return t;
}
std::vector<std::pair<double, double>> spans_of(const json& j) {
  std::vector<std::pair<double, double>> s;
  for (const json& v : j["voices"])
    if (v["heard"].get<bool>()) s.emplace_back(v["start_s"], v["end_s"]);
  std::sort(s.begin(), s.end());
  return s;
}

TEST_F(Pipeline, AReplaysSheetSummaryAndJsonAreThoseOfTheRenderItRecorded) {
  const std::string chimes = KEV3D_EXAMPLES "/chimes.toml";  // 41 voices, headphones
  const Ran render = run(dir_, {chimes, "-o", "chimes.wav", "--json", "chimes.json"},
                         {{"KEV3D_TRACE", (dir_ / "chimes.k3t").string()}});
  ASSERT_EQ(render.status, 0) << render.err;
  const Ran replay =
      run(dir_, {"--replay", "chimes.k3t", "-o", "replay.wav", "--json", "replay.json"});
  ASSERT_EQ(replay.status, 0) << replay.err;

  // The summary: the same speakers, levels, callbacks and length.
  for (const char* head : {"speakers: ", "callbacks seen: ", "channel 0: ", "channel 1: ",
                           "rendered 20.00 s of audio"}) {
    SCOPED_TRACE(head);
    const std::string line = line_of(render.out, head);
    ASSERT_FALSE(line.empty()) << render.out;
    if (std::string(head) == "callbacks seen: ")
      EXPECT_EQ(line_of(replay.out, head).substr(0, 19), line.substr(0, 19));
    else if (std::string(head).rfind("rendered", 0) == 0)
      EXPECT_FALSE(line_of(replay.out, head).empty()) << replay.out;
    else
      EXPECT_EQ(line_of(replay.out, head), line);
  }

  // The JSON summary: the same render, levels, callbacks, and voices over the same
  // times (the replay's own voices are the sounds it started, named by the pool).
  const json a = json::parse(slurp(dir_ / "chimes.json"));
  const json b = json::parse(slurp(dir_ / "replay.json"));
  for (const char* key :
       {"speakers", "channels", "rate", "hrtf", "hrtf_data_set", "frames", "rendered_s"})
    EXPECT_EQ(a["render"][key], b["render"][key]) << key;
  ASSERT_EQ(a["channels"].size(), b["channels"].size());
  for (size_t c = 0; c < a["channels"].size(); ++c) {
    EXPECT_EQ(a["channels"][c]["peak"], b["channels"][c]["peak"]) << c;
    // HRTF output depends by a few ulp on where the render splits, which a trace cannot
    // tell where nothing was called; the 16-bit samples are the same.
    EXPECT_NEAR(a["channels"][c]["rms"].get<double>(), b["channels"][c]["rms"].get<double>(), 1e-12)
        << c;
  }
  EXPECT_EQ(callback_times(a), callback_times(b));
  EXPECT_EQ(spans_of(a).size(), 41u);
  EXPECT_EQ(spans_of(a), spans_of(b));
  EXPECT_EQ(slurp(dir_ / "chimes.wav"), slurp(dir_ / "replay.wav"));

  // The sheet: the same title, panels, lanes and figures.
  ASSERT_EQ(render.sheets.size(), 1u);
  ASSERT_EQ(replay.sheets.size(), 1u);
  const Sheet &ra = render.sheets[0], &rb = replay.sheets[0];
  const auto title = [](const Sheet& s) {
    for (const auto& [text, b] : s.texts)
      if (text.find(" channels, ") != std::string::npos) return text;
    return std::string();
  };
  EXPECT_EQ(title(ra), title(rb));
  EXPECT_NE(title(rb).find("41 voices, 20.00 s, headphones, HRTF on"), std::string::npos)
      << title(rb);
  EXPECT_EQ(panels_of(ra), panels_of(rb));
  EXPECT_EQ(figures_of(ra), figures_of(rb));
}

struct PartCase {
  const char* name;
  std::vector<std::string> args;  // the source and its options
  double from, to;
  int channels;
};

// A part of every source: its samples are the whole render's from its first frame on,
// byte for byte in float, whatever played, moved or was held in the renderer at that
// moment (voices under way, automation in progress, HRTF filters and resampler phases);
// its summaries and sheet say which part it is.
TEST_F(Pipeline, APartOfEverySourceIsTheWholeRendersSamples) {
  const std::vector<PartCase> cases = {
      {"the demo, midway through the fly-by and a chime", {}, 4.2371, 9.5, 2},
      {"the demo on headphones", {"-s", "headphones"}, 3.001, 11.75, 2},
      {"a scene file in 5.1, a voice stopped in the part", {"scene.toml"}, 1.111, 2.9, 6},
      {"sound files on paths, in quad",
       {"tone.wav", "short.wav", "-p", "orbit:3:2", "-p", "fixed:-2,0,1@0.4", "-s", "quad"},
       0.3,
       1.6,
       4},
      {"a recorded session", {"--replay", "scene.k3t"}, 0.75, 2.5, 6},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> whole = c.args, part = c.args;
    whole.insert(whole.end(), {"--format", "float", "-o", "whole.wav", "--no-png"});
    char from[32], to[32];
    std::snprintf(from, sizeof from, "%.4f", c.from);
    std::snprintf(to, sizeof to, "%.4f", c.to);
    part.insert(part.end(), {"--format", "float", "-o", "part.wav", "--json", "part.json", "--from",
                             from, "--to", to});
    const Ran w = run(dir_, whole);
    ASSERT_EQ(w.status, 0) << w.err;
    const Ran p = run(dir_, part);
    ASSERT_EQ(p.status, 0) << p.err;
    const std::vector<float> all = samples_of(dir_ / "whole.wav"),
                             some = samples_of(dir_ / "part.wav");
    const auto first = size_t(std::lround(c.from * 44100)),
               last = size_t(std::lround(c.to * 44100));
    ASSERT_EQ(some.size(), (last - first) * c.channels);
    ASSERT_GE(all.size(), last * c.channels);
    EXPECT_EQ(
        std::memcmp(some.data(), all.data() + first * c.channels, some.size() * sizeof(float)), 0)
        << "the part's samples are not the whole's";
    // What it says of itself.
    char said[96];
    std::snprintf(said, sizeof said, "part: %.2f to %.2f s of ", c.from, c.to);
    EXPECT_NE(p.out.find(said), std::string::npos) << p.out;
    const json j = json::parse(slurp(dir_ / "part.json"));
    EXPECT_NEAR(j["render"]["part"]["from_s"].get<double>(), double(first) / 44100, 1e-9);
    EXPECT_NEAR(j["render"]["part"]["to_s"].get<double>(), double(last) / 44100, 1e-9);
    EXPECT_EQ(j["render"]["frames"], last - first);
    for (const json& cb : j["callbacks"]) {
      EXPECT_GE(cb["time_s"].get<double>(), c.from - 1e-9);
      EXPECT_LE(cb["time_s"].get<double>(), c.to + 1e-9);
    }
    ASSERT_EQ(p.sheets.size(), 1u);
    std::snprintf(said, sizeof said, "part %.2f to %.2f s of ", c.from, c.to);
    EXPECT_FALSE(text_with(p.sheets[0], said).empty()) << "the sheet does not say the part";
  }
}

struct StemCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> voices;  // the names of the voices heard, in order
};

// Stems of every source that has voices of its own: a file a voice heard, each that voice
// alone with the scene's timing, adding up to the mix (in float, within 1e-6); a voice
// soloed is its stem, a voice muted is the mix without it; the summaries and the sheet
// say which. A replay refuses them: its calls are made as they were recorded.
TEST_F(Pipeline, StemsSoloAndMuteOfEverySource) {
  const std::vector<StemCase> cases = {
      {"the demo, in part",
       {"--from", "2", "--to", "8"},
       {"orbit", "fly-by", "ambient", "chime 1", "chime 2", "chime 3", "chime 4", "chime 5"}},
      {"a scene file in 5.1", {"scene.toml"}, {"once", "looped, stopped", "cut by the end"}},
      {"sound files on headphones",
       {"tone.wav", "short.wav", "-s", "headphones"},
       {"tone.wav", "short.wav"}},
  };
  for (const StemCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("mix", 0) == 0) fs::remove(e.path());
    std::vector<std::string> args = c.args;
    args.insert(args.end(),
                {"--format", "float", "-o", "mix.wav", "--json", "mix.json", "--stems"});
    const Ran mix = run(dir_, args);
    ASSERT_EQ(mix.status, 0) << mix.err;
    const std::vector<float> m = samples_of(dir_ / "mix.wav");
    std::vector<double> sum(m.size(), 0);
    std::vector<std::string> stems;
    const json j = json::parse(slurp(dir_ / "mix.json"));
    ASSERT_EQ(j["stems"].size(), c.voices.size());
    for (size_t i = 0; i < c.voices.size(); ++i) {
      const json& st = j["stems"][i];
      EXPECT_EQ(st["name"], c.voices[i]);
      stems.push_back(st["file"]);
      const std::vector<float> s = samples_of(dir_ / stems.back());
      ASSERT_EQ(s.size(), m.size()) << stems.back();
      for (size_t k = 0; k < s.size(); ++k) sum[k] = float(sum[k] + s[k]);
    }
    double worst = 0;
    for (size_t k = 0; k < m.size(); ++k) worst = std::max(worst, std::fabs(sum[k] - m[k]));
    std::printf("%s: %zu stems, sum against the mix within %.3g\n", c.name, stems.size(), worst);
    EXPECT_LE(worst, 1e-6);
    EXPECT_NE(mix.out.find("stems: " + std::to_string(stems.size()) + "  [" + c.voices[0] + "] " +
                           stems[0]),
              std::string::npos)
        << mix.out;
    ASSERT_EQ(mix.sheets.size(), 1u);
    EXPECT_FALSE(
        text_with(mix.sheets[0], "stems of " + std::to_string(stems.size()) + " voice").empty());

    // The first voice alone is its stem; the mix without it, the rest.
    args = c.args;
    args.insert(args.end(), {"--format", "float", "-o", "mix-solo.wav", "--solo", c.voices[0],
                             "--json", "mix-solo.json"});
    const Ran solo = run(dir_, args);
    ASSERT_EQ(solo.status, 0) << solo.err;
    EXPECT_TRUE(slurp(dir_ / "mix-solo.wav") == slurp(dir_ / stems[0]))
        << "the soloed voice is not its stem";
    EXPECT_NE(solo.out.find("solo: " + c.voices[0] + " (the other voices play silence)"),
              std::string::npos)
        << solo.out;
    const json js = json::parse(slurp(dir_ / "mix-solo.json"));
    EXPECT_EQ(js["solo"], json::array({c.voices[0]}));
    EXPECT_FALSE(js["voices"][0]["silent"].get<bool>());
    EXPECT_TRUE(js["voices"][1]["silent"].get<bool>());
    ASSERT_EQ(solo.sheets.size(), 1u);
    EXPECT_FALSE(text_with(solo.sheets[0], "solo " + c.voices[0]).empty());
    args = c.args;
    args.insert(args.end(),
                {"--format", "float", "-o", "mix-mute.wav", "--no-png", "--mute", c.voices[0]});
    const Ran mute = run(dir_, args);
    ASSERT_EQ(mute.status, 0) << mute.err;
    const std::vector<float> without = samples_of(dir_ / "mix-mute.wav"),
                             first = samples_of(dir_ / stems[0]);
    ASSERT_EQ(without.size(), m.size());
    worst = 0;
    for (size_t k = 0; k < m.size(); ++k)
      worst = std::max(worst, std::fabs(double(m[k]) - first[k] - without[k]));
    EXPECT_LE(worst, 1e-6) << "the mix without the voice is not the mix less its stem";
  }
  const Ran replay = run(dir_, {"--replay", "scene.k3t", "--stems", "-o", "mix.wav"});
  EXPECT_EQ(replay.status, render::kBadInput);
  EXPECT_NE(replay.err.find("error: --solo, --mute and --stems choose among a scene's voices; a "
                            "replay makes the recorded calls as they were"),
            std::string::npos)
      << replay.err;
}

}  // namespace
