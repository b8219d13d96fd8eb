// The plot stays readable however long the render and however many channels and
// voices it has: what each sheet drew is checked as data (every text and panel with
// its box); how it looks is checked by eye.
#include "tools/render/plot/plot.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "tools/render/outputs/levels.h"
#include "tools/render/plot/png_output.h"

namespace {
namespace fs = std::filesystem;

TEST(Plot, TimeLabelsStayFewAtAnyLength) {
  const double lengths[] = {0.05, 1, 13, 90, 600, 1800, 3600, 14400};
  for (double total : lengths) {
    SCOPED_TRACE(total);
    const double labels = std::floor(total / render::plot_time_step(total)) + 1;
    EXPECT_LE(labels, 13);
    EXPECT_GE(labels, 3);
  }
}

// The drawing itself, as the plot module runs it, of the record a session of `scene`
// would keep up to `shown_s`.
bool plot(const std::string& png, const render::Scene& scene, double shown_s,
          const render::Levels& l, const std::string& footer, std::string* error,
          std::vector<render::PlotSheet>* drawn = nullptr) {
  const render::Speakers speakers = l.channels == 6   ? render::Speakers::surround
                                    : l.channels == 4 ? render::Speakers::quad
                                                      : render::Speakers::stereo;
  render::SessionRecord record = render::planned_record(scene, speakers, l.rate);
  record.rendered_s = shown_s;
  record.ended(shown_s);
  const std::string voices_png =
      scene.voices.size() > render::kVoicesOnSheet ? render::plot_voices_sheet(png) : std::string();
  return render::draw_plot({png, voices_png, record, l, footer, error, drawn});
}

std::string db(float level) {
  char s[32];
  std::snprintf(s, sizeof s, "%.1f", 20 * std::log10(level));
  return s;
}

render::Voice fixed_voice(const std::string& name, render::Vec at, double start) {
  render::Voice v;
  v.name = name;
  v.data = render::samples(std::vector<uint8_t>(44100));  // 1 s at 22050 Hz, 16-bit
  v.path.at = at;
  v.path.start_s = start;
  return v;
}

// Levels of `seconds` of audio on `channels`, channel `silent` (if any) silent, the
// others at `level`.
render::Levels levels_of(uint32_t channels, double seconds, float level, int silent = -1) {
  render::Levels l;
  render::levels_begin(l, channels, 1000);
  std::vector<float> block(channels * 100);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = int(i % channels) == silent ? 0.0f : (i / channels % 2 ? level : -level);
  for (int s = 0; s < seconds * 10; ++s) render::levels_add(l, block.data(), 100);
  render::levels_end(l);
  return l;
}

struct PlotCase {
  const char* name;
  std::function<render::Scene()> scene;
  uint32_t channels;
  int silent_channel;
  float level;
  std::vector<std::string> panels;  // named panels the sheet must have
  bool loudness = false;            // with --loudness's figures
  // What the level heading says a line's point stands for: one 50 ms window, or the
  // loudest of those in the time a pixel column covers.
  std::string level_window = "RMS per 50 ms as a line";
};

// `v` moving from where it stands to `to` in `seconds`, or circling where it stands.
render::Voice on_line(render::Voice v, render::Vec to, double seconds) {
  v.path.kind = render::Path::line;
  v.path.to = to;
  v.path.period_s = seconds;
  return v;
}
render::Voice on_orbit(render::Voice v, double radius, double period_s) {
  v.path.kind = render::Path::orbit;
  v.path.radius = radius;
  v.path.period_s = period_s;
  return v;
}

render::Scene many_near_one_wide() {
  render::Scene s;
  s.duration_s = 20;
  for (int i = 0; i < 40; ++i) {
    const double a = i * 2 * 3.14159265 / 40, r = 0.5 + 1.4 * (i % 4) / 3;
    s.voices.push_back(fixed_voice("near " + std::to_string(i),
                                   {r * std::sin(a), 0.2 * (i % 5), r * std::cos(a)},
                                   (i % 8) * 2.4));
  }
  render::Voice road = on_line(fixed_voice("long road", {-100, 0, 10}, 0), {100, 0, 10}, 20);
  road.loops = 0;
  s.voices.push_back(road);
  return s;
}

// A scene of `seconds` with `count` voices, voice(i) each.
render::Scene scene_of(double seconds, int count, const std::function<render::Voice(int)>& voice) {
  render::Scene s;
  s.duration_s = seconds;
  for (int i = 0; i < count; ++i) s.voices.push_back(voice(i));
  return s;
}

render::Scene hour_of_voices() {
  return scene_of(3600, 40, [](int i) {
    const render::Voice v = fixed_voice("voice with a rather long name number " + std::to_string(i),
                                        {-500.0 + i, 0, 20}, i * 60);
    return i % 2 ? on_orbit(v, 4, 8) : on_line(v, {500.0, 0, 20}, 8);
  });
}

// Forty voices round the listener: talkers and beeps standing, voices circling it at
// several heights and others walking past, over one another in time.
render::Scene forty_round_the_listener() {
  return scene_of(20, 40, [](int i) {
    static const char* const kinds[] = {"talker ", "beep ", "orbiter ", "walker "};
    const double a = i * 0.7, r = 1.5 + i % 3;
    render::Voice v = fixed_voice(kinds[i % 4] + std::to_string(i),
                                  {r * std::sin(a), 0.3 * (i % 5), r * std::cos(a)}, i * 0.45);
    if (i % 4 == 2) {
      v.path.at = {0, 0.5 * (i % 4), 0};
      v = on_orbit(v, 2 + i % 5, 4 + i % 6);
      v.loops = 3;
    } else if (i % 4 == 3) {
      v.path.at = {-10.0 + i % 7, 0, 2.0 + i % 5};
      v = on_line(v, {10.0 - i % 3, 0.5 * (i % 3), -2.0 - i % 4}, 5);
      v.loops = 2;
    }
    return v;
  });
}

// 120 short beeps one after another, each at its own place round the listener.
render::Scene beeps_one_after_another() {
  return scene_of(60, 120, [](int i) {
    const double a = 2.399963 * i, r = 2 + i % 5;
    render::Voice v =
        fixed_voice("beep " + std::to_string(i),
                    {r * std::sin(a), 0.4 * (i % 4) - 0.6, r * std::cos(a)}, i * 0.48);
    v.data = render::samples(std::vector<uint8_t>(13230));  // 0.3 s
    return v;
  });
}

render::Scene one_voice() {
  render::Scene s;
  s.duration_s = 1;
  s.voices.push_back(fixed_voice("tone", {0, 0, 3}, 0));
  return s;
}

// A listener turning a quarter to the right while a voice stands still.
render::Scene turning_listener() {
  render::Scene s = one_voice();
  s.duration_s = 4;
  s.listener.facing.kind = render::Facing::keys;
  s.listener.facing.fronts = {{0.5, {0, 0, 1}}, {2.5, {1, 0, 0}}};
  return s;
}

class PlotSheets : public ::testing::Test {
 protected:
  fs::path dir_ = fs::temp_directory_path() / ("kev3d-plot-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
};

bool overlap(const render::PlotBox& a, const render::PlotBox& b) {
  // Half a pixel of slack: boxes that merely touch do not cover each other.
  return a.x + 0.5 < b.x + b.w && b.x + 0.5 < a.x + a.w && a.y + 0.5 < b.y + b.h &&
         b.y + 0.5 < a.y + a.h;
}
bool within(const render::PlotBox& a, const render::PlotBox& area) {
  return a.x >= area.x - 0.5 && a.y >= area.y - 0.5 && a.x + a.w <= area.x + area.w + 0.5 &&
         a.y + a.h <= area.y + area.h + 0.5;
}

// Every voice named, nothing outside the sheet or on top of another text, a panel per
// channel (or one for a stereo pair), silent channels said to be.
TEST_F(PlotSheets, EveryVoiceNamedAndNoTextCoveredOrCut) {
  const std::vector<PlotCase> cases = {
      {"one second, one voice, stereo", one_voice, 2, -1, 0.3f, {"left and right", "voices"}},
      {"an hour of 40 voices in 5.1, the LFE silent",
       hour_of_voices,
       6,
       3,
       0.1f,
       {"front left", "front right", "centre", "LFE", "side left", "side right"},
       false,
       "RMS per 50 ms, the loudest in each 3.3 s, as a line"},
      {"5.1 clipping, with loudness, beside three views",
       many_near_one_wide,
       6,
       -1,
       1.4f,
       {"Near the listener (m): x right, z ahead", "front right", "side right"},
       true},
      {"5.1, quiet, beside three views",
       many_near_one_wide,
       6,
       3,
       0.02f,
       {"front left", "front right", "centre", "LFE", "side left", "side right"}},
      {"40 voices within 2 m and a 200 m path, clipping",
       many_near_one_wide,
       2,
       -1,
       1.4f,
       {"Near the listener (m): x right, z ahead"}},
      {"quad", one_voice, 4, 2, 0.3f, {"front left", "front right", "rear left", "rear right"}},
      {"a listener who turns, its heading beside the lanes",
       turning_listener,
       2,
       -1,
       0.3f,
       {"listener heading"}},
      {"40 voices standing, circling and walking round the listener",
       forty_round_the_listener,
       2,
       -1,
       0.3f,
       {"Near the listener (m): x right, z ahead"}},
      {"120 beeps one after another, a lane each",
       beeps_one_after_another,
       2,
       -1,
       0.2f,
       {},
       false,
       "RMS per 50 ms, the loudest in each 55 ms, as a line"},
  };
  for (const PlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    const render::Scene scene = c.scene();
    render::Levels l = levels_of(c.channels, scene.duration_s, c.level, c.silent_channel);
    if (c.loudness) {
      l.has_loudness = true;
      l.lufs = -23.4;
      l.true_peak_db.assign(c.channels, -0.4);
    }
    std::vector<render::PlotSheet> sheets;
    std::string error;
    const fs::path png = dir_ / "plot.png";
    ASSERT_TRUE(plot(png.string(), scene, scene.duration_s, l, "footer", &error, &sheets)) << error;
    ASSERT_EQ(sheets.size(), 1u);
    const render::PlotSheet& sheet = sheets[0];
    EXPECT_GT(fs::file_size(png), 10000u);
    const render::PlotBox page{0, 0, double(sheet.width), double(sheet.height)};
    for (size_t i = 0; i < sheet.texts.size(); ++i) {
      const auto& [text, box] = sheet.texts[i];
      EXPECT_TRUE(within(box, page)) << "outside the sheet: " << text;
      for (size_t j = i + 1; j < sheet.texts.size(); ++j)
        EXPECT_FALSE(overlap(box, sheet.texts[j].second))
            << "\"" << text << "\" covers \"" << sheet.texts[j].first << "\"";
    }
    // Every voice listed whole: the list's rows have room for every entry.
    for (size_t i = 0; i < scene.voices.size(); ++i) {
      const std::string listed = std::to_string(i + 1) + " " + scene.voices[i].name + "  ";
      const auto entry = std::find_if(sheet.texts.begin(), sheet.texts.end(),
                                      [&](const auto& t) { return t.first.rfind(listed, 0) == 0; });
      ASSERT_NE(entry, sheet.texts.end()) << "not listed: " << listed;
      EXPECT_EQ(entry->first.find("..."), std::string::npos) << "cut: " << entry->first;
    }
    EXPECT_TRUE(std::any_of(
        sheet.texts.begin(), sheet.texts.end(),
        [&](const auto& t) { return t.first.rfind("Level (dBFS): " + c.level_window, 0) == 0; }))
        << "the level heading does not say " << c.level_window;
    for (const auto& t : sheet.texts)
      EXPECT_FALSE(t.first.rfind("-0", 0) == 0 && t.first.find(" s") != std::string::npos)
          << "a time axis label of -0: " << t.first;
    // A lane each, one under the other, within the voices' panel, and named at its left
    // (lanes too thin for a name each: every few).
    size_t unnamed = 0;
    const auto panel = [&](const std::string& name) {
      const auto p = std::find_if(sheet.panels.begin(), sheet.panels.end(),
                                  [&](const auto& q) { return q.first == name; });
      return p == sheet.panels.end() ? std::optional<render::PlotBox>() : p->second;
    };
    const std::optional<render::PlotBox> lanes = panel("voices");
    ASSERT_TRUE(lanes);
    for (size_t i = 0; i < scene.voices.size(); ++i) {
      const std::optional<render::PlotBox> lane = panel("lane " + std::to_string(i + 1));
      ASSERT_TRUE(lane) << i;
      EXPECT_TRUE(within(*lane, *lanes)) << i;
      if (i > 0) {
        EXPECT_GE(lane->y, panel("lane " + std::to_string(i))->y + lane->h - 0.5) << i;
      }
      const std::string name = std::to_string(i + 1) + " " + scene.voices[i].name;
      const bool named = std::any_of(sheet.texts.begin(), sheet.texts.end(), [&](const auto& t) {
        const bool cut = t.first.size() > 3 && t.first.compare(t.first.size() - 3, 3, "...") == 0 &&
                         name.rfind(t.first.substr(0, t.first.size() - 3), 0) == 0;
        return (t.first == name || cut) && t.second.x + t.second.w <= lanes->x &&
               t.second.y < lane->y + lane->h && t.second.y + t.second.h > lane->y;
      });
      unnamed = named ? 0 : unnamed + 1;
      EXPECT_LE(unnamed, 2u) << "no name near lane " << i + 1;
    }
    // The figures whole, each within their box: a line per channel with its peak and
    // RMS (wrapped, perhaps, but never cut), and its true peak with the loudness.
    const std::optional<render::PlotBox> figures = panel("figures");
    ASSERT_TRUE(figures);
    std::string said;
    for (const auto& [text, box] : sheet.texts) {
      if (!within({box.x, box.y, 0, 0}, *figures)) continue;
      EXPECT_TRUE(within(box, *figures)) << "leaves the figures: " << text;
      EXPECT_EQ(text.find("..."), std::string::npos) << "cut: " << text;
      said += text + "\n";
    }
    const auto count = [&](const std::string& s) {
      size_t n = 0;
      for (size_t at = said.find(s); at != std::string::npos; at = said.find(s, at + 1)) ++n;
      return n;
    };
    const size_t heard = c.channels - (c.silent_channel >= 0 ? 1 : 0);
    EXPECT_EQ(count("RMS " + db(c.level) + " dBFS"), heard) << said;
    if (c.loudness) {
      EXPECT_EQ(count("true peak -0.4 dBTP"), c.channels) << said;
      EXPECT_EQ(count("integrated loudness -23.4 LUFS"), 1u) << said;
    }
    for (const std::string& name : c.panels)
      EXPECT_TRUE(std::any_of(sheet.panels.begin(), sheet.panels.end(),
                              [&](const auto& p) { return p.first == name; }))
          << "no panel " << name;
    if (c.silent_channel >= 0) {
      const std::string said = c.panels[size_t(c.silent_channel)] + ": silent";
      EXPECT_TRUE(std::any_of(sheet.texts.begin(), sheet.texts.end(),
                              [&](const auto& t) { return t.first == said; }))
          << "no \"" << said << "\"";
    }
  }
}

// A part of a render, some voices left out and stems beside it: the title's second line
// says so, the time axis runs from the part's start, no text covers another, and a voice
// left out is listed as such.
TEST_F(PlotSheets, APartAndTheVoicesHeardAreSaid) {
  render::Scene scene = forty_round_the_listener();
  scene.voices[0].loops = 0;  // playing on through the part
  scene.voices[1].silent = true;
  render::SessionRecord record = render::planned_record(scene, render::Speakers::stereo, 1000);
  record.from_s = 10;
  record.rendered_s = record.duration_s = 15;
  record.ended(15);
  record.solo = {"talker 0", "orbiter 2"};
  record.muted = {"beep 1"};
  record.stems = {{0, "a-1.wav", {}}, {2, "a-3.wav", {}}};
  const render::Levels l = levels_of(2, 5, 0.2f);
  std::vector<render::PlotSheet> sheets;
  std::string error;
  const std::string png = (dir_ / "part.png").string();
  ASSERT_TRUE(render::draw_plot({png, "", record, l, "footer", &error, &sheets})) << error;
  ASSERT_EQ(sheets.size(), 1u);
  const render::PlotSheet& sheet = sheets[0];
  const auto has = [&](const std::string& text) {
    return std::any_of(sheet.texts.begin(), sheet.texts.end(),
                       [&](const auto& t) { return t.first.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(
      has("part 10.00 to 15.00 s of 20.00 s; solo talker 0 and orbiter 2; muted beep 1; "
          "stems of 2 voices"));
  EXPECT_TRUE(has("40 voices, 5.00 s, stereo"));
  EXPECT_TRUE(has("10.0 s") && has("15.0 s")) << "the axis counts the session's seconds";
  EXPECT_TRUE(has("1 talker 0  10.0-15.0s loop"));
  EXPECT_TRUE(has("2 beep 1  not heard (left out)"));
  for (size_t i = 0; i < sheet.texts.size(); ++i)
    for (size_t j = i + 1; j < sheet.texts.size(); ++j)
      EXPECT_FALSE(overlap(sheet.texts[i].second, sheet.texts[j].second))
          << "\"" << sheet.texts[i].first << "\" covers \"" << sheet.texts[j].first << "\"";
  // A voice's lane covers the part's time it played, from the axis' start.
  const auto lane = std::find_if(sheet.panels.begin(), sheet.panels.end(),
                                 [](const auto& p) { return p.first == "lane 1"; });
  ASSERT_NE(lane, sheet.panels.end());
  const auto lanes = std::find_if(sheet.panels.begin(), sheet.panels.end(),
                                  [](const auto& p) { return p.first == "voices"; });
  EXPECT_NEAR(lane->second.x, lanes->second.x, 0.5) << "talker 0 plays from before the part";
}

// Sources crowded round the listener while one path is 200 m long: each is labelled,
// by name or number, in the view of the listener's neighbourhood.
TEST_F(PlotSheets, SourcesNearTheListenerAreEachLabelled) {
  const render::Scene scene = many_near_one_wide();
  const render::Levels l = levels_of(2, scene.duration_s, 0.2f);
  std::vector<render::PlotSheet> sheets;
  std::string error;
  ASSERT_TRUE(plot((dir_ / "near.png").string(), scene, scene.duration_s, l, "", &error, &sheets))
      << error;
  const auto& panels = sheets.at(0).panels;
  const auto near = std::find_if(panels.begin(), panels.end(), [](const auto& p) {
    return p.first.rfind("Near the listener", 0) == 0;
  });
  ASSERT_NE(near, panels.end());
  for (size_t i = 0; i + 1 < scene.voices.size(); ++i) {
    const std::string& name = scene.voices[i].name;
    EXPECT_TRUE(std::any_of(sheets[0].texts.begin(), sheets[0].texts.end(), [&](const auto& t) {
      return (t.first == name || t.first == std::to_string(i + 1)) &&
             within(t.second, near->second);
    })) << name;
  }
}

// Very many voices: the main sheet says where they are listed, and the second sheet,
// drawn in strips, lists every one of them.
TEST_F(PlotSheets, VeryManyVoicesAreListedOnASecondSheet) {
  render::Scene scene;
  scene.duration_s = 600;
  for (int i = 0; i < 900; ++i)
    scene.voices.push_back(fixed_voice("shot " + std::to_string(i), {i % 7 - 3.0, 0, 4}, i * 0.6));
  const render::Levels l = levels_of(2, 60, 0.2f);
  std::vector<render::PlotSheet> sheets;
  std::string error;
  const fs::path png = dir_ / "many.png";
  ASSERT_TRUE(plot(png.string(), scene, scene.duration_s, l, "", &error, &sheets)) << error;
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[1].path, (dir_ / "many-voices.png").string());
  EXPECT_TRUE(fs::exists(dir_ / "many-voices.png"));
  EXPECT_TRUE(std::any_of(sheets[0].texts.begin(), sheets[0].texts.end(), [](const auto& t) {
    return t.first.find("listed on many-voices.png") != std::string::npos;
  }));
  // The voices share rows of lanes, but never one while another plays on it.
  std::vector<render::PlotBox> bars;
  for (const auto& [name, box] : sheets[0].panels)
    if (name.rfind("lane ", 0) == 0) bars.push_back(box);
  ASSERT_EQ(bars.size(), scene.voices.size());
  std::sort(bars.begin(), bars.end(),
            [](const auto& a, const auto& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
  for (size_t i = 1; i < bars.size(); ++i)
    if (bars[i].y == bars[i - 1].y) {
      EXPECT_LE(bars[i - 1].x + bars[i - 1].w, bars[i].x + 1) << i;
    }
  EXPECT_LE(bars.back().y - bars.front().y, 16 * bars.front().h);  // no more rows than at once
  std::vector<bool> listed(scene.voices.size());
  const render::PlotBox page{0, 0, double(sheets[1].width), double(sheets[1].height)};
  for (const auto& [text, box] : sheets[1].texts) {
    EXPECT_TRUE(within(box, page)) << text;
    const size_t number = std::strtoul(text.c_str(), nullptr, 10);
    if (number >= 1 && number <= listed.size() &&
        text.rfind(std::to_string(number) + " shot " + std::to_string(number - 1) + " ", 0) == 0) {
      listed[number - 1] = true;
      EXPECT_EQ(text.find("..."), std::string::npos) << "cut: " << text;
    }
  }
  EXPECT_EQ(std::count(listed.begin(), listed.end(), false), 0);
}

// Names in any bytes: cut between whole characters where they are too long, bytes
// that are no UTF-8 drawn as '?', and the whole sheet drawn.
TEST_F(PlotSheets, NamesOfAnyBytesAreDrawnAsText) {
  render::Scene scene = one_voice();
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xc3\xa9";  // é, too long for its lane's label
  scene.voices[0].name = accents;
  scene.voices.push_back(
      fixed_voice("caf\xe9 \xf0\x9f\x8e\xb5 \xed\xa0\x80 \xc0\xaf end", {1, 0, 2}, 0));
  const render::Levels l = levels_of(2, 1, 0.2f);
  std::vector<render::PlotSheet> sheets;
  std::string error;
  ASSERT_TRUE(plot((dir_ / "names.png").string(), scene, 1, l, "", &error, &sheets)) << error;
  bool cut = false, latin1 = false;
  for (const auto& [text, box] : sheets.at(0).texts) {
    cut = cut || (text.find("\xc3\xa9...") != std::string::npos && text.size() < accents.size());
    latin1 = latin1 || text.rfind("2 caf? \xf0\x9f\x8e\xb5 ??? ?? end", 0) == 0;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(latin1);
}

TEST_F(PlotSheets, AnUnwritablePlotIsAnErrorNamingIt) {
  const render::Scene scene = one_voice();
  const render::Levels l = levels_of(2, 1, 0.2f);
  std::string error;
  const std::string png = (dir_ / "missing" / "plot.png").string();
  EXPECT_FALSE(plot(png, scene, 1, l, "", &error));
  EXPECT_NE(error.find(png), std::string::npos) << error;
}

// RGB bytes of a PNG as read back by libpng; empty when it does not read.
std::vector<uint8_t> read_png(const std::string& path, uint32_t width, uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << image.message;
    return {};
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, back.data(), 0, nullptr);
  EXPECT_TRUE(read) << image.message;
  EXPECT_EQ(image.warning_or_error, 0u) << image.message;
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  return read ? back : std::vector<uint8_t>();
}

// Both writers, the whole sheet's and the one fed in strips (as the voice sheet is),
// pack the rows four pixels at a time and the rest one by one and deflate them in
// chunks: every width and height reads back as drawn.
TEST_F(PlotSheets, SheetsReadBackPixelForPixel) {
  // Taller than a strip of rows too, at widths whose last four-pixel store ends a byte
  // past the row, and noise enough to fill more than one chunk of deflated data.
  const std::pair<int, int> sizes[] = {{2, 1},   {3, 2},     {4, 3},     {5, 1},    {7, 4},
                                       {8, 2},   {9, 5},     {13, 3},    {1280, 6}, {9, 40},
                                       {13, 64}, {1281, 33}, {1280, 160}};
  uint32_t seed = 1;
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    // Rows cairo's way apart for the strips; for the whole sheet, some with more room.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width) + (width % 3) * 4;
    std::vector<uint8_t> pixels(size_t(stride) * size_t(height)), rgb;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        seed = seed * 1664525 + 1013904223;
        const uint32_t word = seed >> 8;  // 0x00RRGGBB
        std::memcpy(&pixels[size_t(y) * size_t(stride) + size_t(x) * 4], &word, 4);
        rgb.insert(rgb.end(), {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)});
      }
    const std::string whole = (dir_ / "whole.png").string(),
                      strips = (dir_ / "strips.png").string();
    std::string error;
    ASSERT_TRUE(render::write_png_rgb24(pixels.data(), width, height, stride, whole, &error))
        << error;
    EXPECT_TRUE(read_png(whole, width, height) == rgb);

    render::PngOut* out = render::png_open(strips, width, height, &error);
    ASSERT_NE(out, nullptr) << error;
    for (int top = 0, rows = 1; top < height; top += rows, rows = rows * 2 + 1) {
      rows = std::min(rows, height - top);
      cairo_surface_t* strip = cairo_image_surface_create_for_data(
          pixels.data() + size_t(stride) * size_t(top), CAIRO_FORMAT_RGB24, width, rows, stride);
      EXPECT_TRUE(render::png_rows(out, strip, rows, &error)) << error;
      cairo_surface_destroy(strip);
    }
    ASSERT_TRUE(render::png_close(out, &error)) << error;
    EXPECT_TRUE(read_png(strips, width, height) == rgb);
  }
}

// A writer fed other rows than it was opened for says so, naming the sheet.
TEST_F(PlotSheets, StripsThatDoNotMatchTheSheetAreErrors) {
  const std::string path = (dir_ / "strips.png").string();
  std::vector<uint8_t> pixels(size_t(16) * 4 * 8, 0x80);
  cairo_surface_t* eight =
      cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, 16, 8, 16 * 4);
  struct Case {
    const char* name;
    int width, height;
    std::vector<int> strips;  // rows handed in, one call each
    const char* said;         // in the first error
  } cases[] = {
      {"more rows than the sheet", 16, 10, {8, 8}, "does not match its rows"},
      {"more rows than the strip holds", 16, 10, {9}, "does not match its rows"},
      {"a strip narrower than the sheet", 17, 8, {8}, "does not match its rows"},
      {"closed with rows missing", 16, 10, {8}, "rows missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    render::PngOut* out = render::png_open(path, c.width, c.height, &error);
    ASSERT_NE(out, nullptr) << error;
    bool ok = true;
    for (int rows : c.strips) ok = ok && render::png_rows(out, eight, rows, &error);
    std::string close_error;
    ok = render::png_close(out, &close_error) && ok;
    if (error.empty()) error = close_error;
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  cairo_surface_destroy(eight);
  std::string error;
  EXPECT_EQ(render::png_open(path, 0, 4, &error), nullptr);
  EXPECT_NE(error.find("no image"), std::string::npos) << error;
}

// The plot's peaks per window: a spike shows in its own window and no other.
TEST(Levels, PeakPerWindowHoldsItsOwnSpike) {
  render::Levels l;
  render::levels_begin(l, 2, 1000);  // 50-frame windows
  std::vector<float> frames(2 * 500, 0.1f);
  frames[2 * 175 + 1] = -0.9f;  // right channel, window 3
  render::levels_add(l, frames.data(), 500);
  render::levels_end(l);
  ASSERT_EQ(l.window_peaks.size(), 2u);
  ASSERT_EQ(l.window_peaks[1].size(), 10u);
  for (size_t w = 0; w < 10; ++w) {
    EXPECT_FLOAT_EQ(l.window_peaks[0][w], 0.1f);
    EXPECT_FLOAT_EQ(l.window_peaks[1][w], w == 3 ? 0.9f : 0.1f);
  }
  EXPECT_FLOAT_EQ(float(l.peak[1]), 0.9f);
}

}  // namespace
