// Scene files in TOML: the output, the listener and any number of voices, each with
// its file, start, path and the controls the provider offers. Every error names the
// file, the line and the field.
#include "tools/render/scene/scene_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "tools/render/scene/names.h"
#include "tools/render/scene/sound_input.h"

namespace render {
namespace {
namespace fs = std::filesystem;
constexpr size_t kMaxSceneErrors = 20;

struct Fail {
  std::string text;
  int line = 0;  // of the file, 0 where none
};

class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const toml::node* at, const std::string& field,
                         const std::string& why) const {
    const int line = at != nullptr ? static_cast<int>(at->source().begin.line) : 0;
    throw Fail{file_ + (line > 0 ? ":" + std::to_string(line) : "") + ": " + field + ": " + why,
               line};
  }

  // Reads one field: its mistake is kept and the reading goes on, so that all of a
  // scene's mistakes are reported at once.
  template <class Read>
  void check(Read&& read) const {
    try {
      read();
    } catch (const Fail& f) {
      errors_.push_back(f);
    }
  }
  // In the order of their lines, whichever check found them.
  std::vector<Fail> errors() const {
    std::vector<Fail> e = errors_;
    std::stable_sort(e.begin(), e.end(),
                     [](const Fail& a, const Fail& b) { return a.line < b.line; });
    return e;
  }

  // Keys of `t` that are not in `known` are errors: a misspelt key would be ignored.
  void only(const toml::table& t, const std::string& where,
            std::initializer_list<const char*> known) const {
    const std::set<std::string> k(known.begin(), known.end());
    for (const auto& entry : t) {
      const toml::node* node = &entry.second;
      const std::string key(entry.first.str());
      if (k.count(key) == 0) {
        std::string list;
        for (const char* n : known) list += (list.empty() ? "" : ", ") + std::string(n);
        const std::string meant = nearest_name(key, known);
        check([&] {
          fail(node, where + std::string(where.empty() ? "" : ".") + key,
               "unknown field" + (meant.empty() ? "" : ", did you mean " + meant + "?") +
                   " (known: " + list + ")");
        });
      }
    }
  }

  double number(const toml::node& n, const std::string& field, double lo, double hi,
                const char* unit = "") const {
    const std::optional<double> v = n.is_number() ? n.value<double>() : std::nullopt;
    if (!v) fail(&n, field, "must be a number");
    if (!std::isfinite(*v) || *v < lo || *v > hi) fail(&n, field, range(lo, hi, unit));
    return *v;
  }
  static std::string range(double lo, double hi, const char* unit) {
    return "must be " + number_text(lo) + " to " + number_text(hi) + unit;
  }

  Vec vec(const toml::node& n, const std::string& field) const {
    const toml::array* a = n.as_array();
    if (a == nullptr || a->size() != 3) fail(&n, field, "must be a point [x, y, z]");
    Vec v;
    v.x = number(*a->get(0), field, -kMaxCoordinate, kMaxCoordinate);
    v.y = number(*a->get(1), field, -kMaxCoordinate, kMaxCoordinate);
    v.z = number(*a->get(2), field, -kMaxCoordinate, kMaxCoordinate);
    return v;
  }

  // Key frames [[time, value], ...] of rising times (0 to 86400 s), each value read by
  // `read`; `form` is how a pair is written, for the message.
  template <class Read>
  auto key_frames(const toml::array& a, const std::string& field, const char* form,
                  Read&& read) const {
    std::vector<std::pair<double, decltype(read(a))>> keys;
    double last = -1;
    for (const toml::node& k : a) {
      const toml::array* pair = k.as_array();
      if (pair == nullptr || pair->size() != 2)
        fail(&k, field, std::string("key frames are ") + form + " pairs");
      const double time = number(*pair->get(0), field + " key frame time", 0, 86400, " s");
      if (time <= last) fail(&k, field, "key frame times must rise");
      last = time;
      keys.emplace_back(time, read(*pair->get(1)));
    }
    return keys;
  }

  // A number, or key frames [[time, value], ...] with rising times; `whole`: each value
  // given loses its fraction.
  Track track(const toml::node& n, const std::string& field, double lo, double hi,
              const char* unit = "", bool whole = false) const {
    Track t;
    auto value = [&](const toml::node& x) {
      const double v = number(x, field, lo, hi, unit);
      return whole ? std::trunc(v) : v;
    };
    if (const toml::array* a = n.as_array()) {
      if (a->empty()) fail(&n, field, "needs at least one key frame [time, value]");
      t.keys = key_frames(*a, field, "[time, value]", value);
      t.value = t.keys.front().second;
      return t;
    }
    t.value = value(n);
    return t;
  }

  Path path(const toml::node& n, const std::string& field) const {
    if (const auto* s = n.as_string()) {
      std::string why;
      std::optional<Path> p = parse_path(s->get(), &why);
      if (!p) fail(&n, field, why);
      return *p;
    }
    const toml::table* t = n.as_table();
    if (t == nullptr) fail(&n, field, "must be a text like \"orbit:4:6\" or a table");
    only(*t, field, {"fixed", "orbit", "centre", "period", "from", "to", "seconds", "points"});
    Path p;
    const auto* fixed = t->get("fixed");
    const auto* orbit = t->get("orbit");
    const auto* from = t->get("from");
    const auto* points = t->get("points");
    if ((fixed != nullptr) + (orbit != nullptr) + (from != nullptr) + (points != nullptr) != 1)
      fail(&n, field, "give exactly one of fixed, orbit, from (a line) or points");
    if (fixed != nullptr) {
      p.kind = Path::fixed;
      p.at = vec(*fixed, field + ".fixed");
    } else if (orbit != nullptr) {
      p.kind = Path::orbit;
      p.radius = number(*orbit, field + ".orbit", 1e-6, kMaxCoordinate);
      if (const auto* c = t->get("centre")) p.at = vec(*c, field + ".centre");
      if (const auto* s = t->get("period"))
        p.period_s = number(*s, field + ".period", 1e-3, 86400, " s");
    } else if (from != nullptr) {
      p.kind = Path::line;
      p.at = vec(*from, field + ".from");
      const auto* to = t->get("to");
      if (to == nullptr) fail(&n, field, "a line needs from and to");
      p.to = vec(*to, field + ".to");
      if (const auto* s = t->get("seconds"))
        p.period_s = number(*s, field + ".seconds", 1e-3, 86400, " s");
    } else {
      p.kind = Path::points;
      const toml::array* a = points->as_array();
      if (a == nullptr || a->empty())
        fail(points, field + ".points", "needs key frames { t = seconds, at = [x, y, z] }");
      double last = -1;
      for (const toml::node& k : *a) {
        const toml::table* key = k.as_table();
        if (key == nullptr || key->get("t") == nullptr || key->get("at") == nullptr)
          fail(&k, field + ".points", "each key frame is { t = seconds, at = [x, y, z] }");
        only(*key, field + ".points", {"t", "at"});
        const double time = number(*key->get("t"), field + ".points.t", 0, 86400, " s");
        if (time <= last) fail(&k, field + ".points.t", "key frame times must rise");
        last = time;
        p.keys.emplace_back(time, vec(*key->get("at"), field + ".points.at"));
      }
      p.at = p.keys.front().second;
    }
    return p;
  }

  Voice voice(const toml::table& t, const std::string& field, const fs::path& folder,
              std::vector<std::string>* notes) const {
    only(t, field,
         {"file", "name", "start", "stop", "path", "volume", "obstruction", "occlusion",
          "min_distance", "max_distance", "cone", "loops", "loop_start", "loop_end", "offset",
          "playback_rate", "end_callback"});
    Voice v;
    bool loaded = false;  // the fields measured against the sound wait for it
    check([&] {
      const auto* file = t.get("file");
      if (file == nullptr || !file->is_string())
        fail(&t, field + ".file", "a voice needs a sound file");
      fs::path wav = file->as_string()->get();
      if (wav.is_relative()) wav = folder / wav;
      std::string why;
      std::optional<Voice> sound = load_voice_shared(wav.lexically_normal().string(), &why, notes);
      if (!sound) fail(file, field + ".file", why);
      v = std::move(*sound);
      loaded = true;
    });
    v.line = static_cast<int>(t.source().begin.line);
    check([&] {
      if (const auto* n = t.get("name")) {
        if (!n->is_string()) fail(n, field + ".name", "must be a text");
        v.name = n->as_string()->get();
      }
    });
    check([&] {
      if (const auto* n = t.get("path")) v.path = path(*n, field + ".path");
    });
    check([&] {
      if (const auto* n = t.get("start"))
        v.path.start_s = number(*n, field + ".start", 0, 86400, " s");
    });
    check([&] {
      if (const auto* n = t.get("stop")) v.stop_s = number(*n, field + ".stop", 0, 86400, " s");
    });
    check([&] {
      if (const auto* n = t.get("volume")) v.volume = track(*n, field + ".volume", 0, 127);
    });
    check([&] {
      if (const auto* n = t.get("obstruction"))
        v.obstruction = track(*n, field + ".obstruction", 0, 1);
    });
    check([&] {
      if (const auto* n = t.get("occlusion")) v.occlusion = track(*n, field + ".occlusion", 0, 1);
    });
    check([&] {
      if (const auto* n = t.get("min_distance"))
        v.min_distance = number(*n, field + ".min_distance", 1e-6, kMaxCoordinate);
      if (const auto* n = t.get("max_distance"))
        v.max_distance = number(*n, field + ".max_distance", 1e-6, kMaxCoordinate);
      if (v.max_distance < v.min_distance)
        fail(t.get("max_distance") != nullptr ? t.get("max_distance") : &t, field + ".max_distance",
             "must not be below min_distance");
    });
    check([&] {
      if (const auto* n = t.get("cone")) cone(*n, field + ".cone", v);
    });
    check([&] {
      if (const auto* n = t.get("loops")) {
        if (!n->is_integer())
          fail(n, field + ".loops", "must be a whole number (0 loops for ever)");
        v.loops = static_cast<int32_t>(number(*n, field + ".loops", 0, 1e6));
      }
    });
    if (loaded) {
      const double length_s = double(v.bytes()) / (v.bits / 8) / v.rate;
      check([&] {
        if (const auto* n = t.get("loop_start"))
          v.loop_start_s = number(*n, field + ".loop_start", 0, length_s, " s");
        if (const auto* n = t.get("loop_end"))
          v.loop_end_s = number(*n, field + ".loop_end", 0, length_s, " s");
        if (v.loop_end_s >= 0 && v.loop_end_s <= v.loop_start_s)
          fail(t.get("loop_end"), field + ".loop_end", "must lie after loop_start");
      });
      check([&] {
        if (const auto* n = t.get("offset"))
          v.offset_s = number(*n, field + ".offset", 0, length_s, " s");
      });
    }
    check([&] {
      if (const auto* n = t.get("playback_rate"))
        v.playback_rate = track(*n, field + ".playback_rate", 100, kMaxInputRate, " Hz", true);
    });
    v.end_callback = v.loops != 0;
    check([&] {
      if (const auto* n = t.get("end_callback")) {
        if (!n->is_boolean()) fail(n, field + ".end_callback", "must be true or false");
        v.end_callback = n->as_boolean()->get();
      }
    });
    return v;
  }

  void cone(const toml::node& n, const std::string& field, Voice& v) const {
    const toml::table* c = n.as_table();
    if (c == nullptr) fail(&n, field, "must be a table { inner, outer, outside_volume, front }");
    only(*c, field, {"inner", "outer", "outside_volume", "front", "spin"});
    v.cone = true;
    if (const auto* x = c->get("inner"))
      v.cone_inner = track(*x, field + ".inner", 0, 360, " degrees");
    if (const auto* x = c->get("outer"))
      v.cone_outer = track(*x, field + ".outer", 0, 360, " degrees");
    outer_not_below_inner(c->get("outer") != nullptr ? c->get("outer") : &n, field + ".outer", v);
    if (const auto* x = c->get("outside_volume"))
      v.cone_outside_volume = track(*x, field + ".outside_volume", 0, 127, "", true);
    if (const auto* x = c->get("front")) v.cone_dir = vec(*x, field + ".front");
    if (const auto* x = c->get("spin")) v.cone_spin_s = number(*x, field + ".spin", 0, 86400, " s");
  }

  // The outer cone holds the inner one at every moment: both are straight lines between
  // their key frames, so the moments to look at are the key frames of either.
  void outer_not_below_inner(const toml::node* at, const std::string& field, const Voice& v) const {
    std::vector<double> times{0};
    for (const Track* t : {&v.cone_inner, &v.cone_outer})
      for (const auto& k : t->keys) times.push_back(k.first);
    for (const double t : times) {
      const double inner = track_at(v.cone_inner, t), outer = track_at(v.cone_outer, t);
      if (outer >= inner) continue;
      const bool moving = v.cone_inner.varies() || v.cone_outer.varies();
      fail(at, field,
           "must not be below inner" +
               (moving ? " (at " + number_text(t) + " s: " + number_text(outer) + " against " +
                             number_text(inner) + " degrees)"
                       : std::string()));
    }
  }

  // A direction [x, y, z], not zero, in `one`; or key frames [[time, [x, y, z]], ...]
  // with rising times, returned.
  std::vector<std::pair<double, Vec>> directions(const toml::node& n, const std::string& field,
                                                 Vec* one) const {
    std::vector<std::pair<double, Vec>> keys;
    const toml::array* a = n.as_array();
    if (a == nullptr || a->empty() || !a->get(0)->is_array()) {
      *one = vec(n, field);
      if (length(*one) == 0) fail(&n, field, "must not be [0, 0, 0]");
      return keys;
    }
    keys = key_frames(*a, field, "[time, [x, y, z]]", [&](const toml::node& x) {
      const Vec d = vec(x, field);
      if (length(d) == 0) fail(&x, field, "must not be [0, 0, 0]");
      return d;
    });
    *one = keys.front().second;
    return keys;
  }

  static bool parallel(const Vec& f, const Vec& u) {
    const Vec cross{f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
    return length(cross) <= 1e-6 * length(f) * length(u);
  }

  // Which way the listener faces: front and up, each one direction or key frames (of
  // the same times when both are), or look_at (a point, or a voice's name resolved in
  // `look_at_voice` once the voices are read) or turn with one front. Neither zero, and
  // never front along up: the listener would have no orientation.
  void facing(const toml::table& t, Listener& l, std::string* look_at_voice,
              const toml::node** look_at_node) const {
    const auto* front = t.get("front");
    const auto* up = t.get("up");
    const auto* look_at = t.get("look_at");
    const auto* turn = t.get("turn");
    Facing& f = l.facing;
    bool front_ok = true, up_ok = true;
    check([&] {
      if (front == nullptr) return;
      front_ok = false;
      f.fronts = directions(*front, "listener.front", &l.front);
      front_ok = true;
    });
    check([&] {
      if (up == nullptr) return;
      up_ok = false;
      f.ups = directions(*up, "listener.up", &l.up);
      up_ok = true;
    });
    if (!f.fronts.empty() || !f.ups.empty()) f.kind = Facing::keys;
    check([&] {
      if (look_at == nullptr) return;
      if (front != nullptr)
        fail(look_at, "listener.look_at",
             "the listener faces what it looks at: give look_at or front, not both");
      if (const auto* name = look_at->as_string()) {
        *look_at_voice = name->get();
        *look_at_node = look_at;
        f.kind = Facing::look_at_voice;
      } else {
        if (!look_at->is_array())
          fail(look_at, "listener.look_at", "must be a voice's name or a point [x, y, z]");
        f.point = vec(*look_at, "listener.look_at");
        f.kind = Facing::look_at_point;
      }
    });
    check([&] {
      if (turn == nullptr) return;
      if (look_at != nullptr)
        fail(turn, "listener.turn", "the listener faces what it looks at: give look_at or turn");
      if (!f.fronts.empty())
        fail(turn, "listener.turn",
             "turns the listener from one front: give front as one direction, not key frames");
      const toml::table* table = turn->as_table();
      if (table == nullptr) fail(turn, "listener.turn", "must be a table { period = seconds }");
      only(*table, "listener.turn", {"period"});
      if (const auto* p = table->get("period"))
        f.period_s = number(*p, "listener.turn.period", 1e-3, 86400, " s");
      f.kind = Facing::turn;
    });
    bool paired = true;  // front's and up's key frames, when both are given, at one time each
    check([&] {
      if (!f.ups.empty() && (look_at != nullptr || turn != nullptr))
        fail(up, "listener.up",
             std::string("must be one direction with ") +
                 (look_at != nullptr ? "look_at" : "turn") + ": its key frames go with front's");
      if (!f.fronts.empty() && !f.ups.empty()) {
        bool same = f.fronts.size() == f.ups.size();
        for (size_t k = 0; same && k < f.ups.size(); ++k)
          same = f.ups[k].first == f.fronts[k].first;
        paired = same;
        if (!same)
          fail(up, "listener.up",
               "its key frames must fall at the times of front's, each pair one orientation");
      }
    });
    check([&] {
      if (!front_ok || !up_ok || !paired) return;
      const auto* at = up != nullptr ? up : front;
      const std::string field = up != nullptr ? "listener.up" : "listener.front";
      const std::string other = up != nullptr ? "front" : "up";
      const size_t n = std::max(f.fronts.size(), f.ups.size());
      if (f.kind == Facing::look_at_voice || f.kind == Facing::look_at_point) return;
      if (n == 0) {
        if (parallel(l.front, l.up))
          fail(at, field,
               "must not be parallel to " + other + ": the listener would have no orientation");
        return;
      }
      for (size_t k = 0; k < n; ++k) {
        const Vec& fk = f.fronts.empty() ? l.front : f.fronts[k].second;
        const Vec& uk = f.ups.empty() ? l.up : f.ups[k].second;
        const double time = f.fronts.empty() ? f.ups[k].first : f.fronts[k].first;
        if (parallel(fk, uk))
          fail(at, field,
               "must not be parallel to " + other + " (at " + number_text(time) +
                   " s): the listener would have no orientation");
      }
    });
    check([&] {
      if (f.kind != Facing::look_at_point || !up_ok || l.path.kind != Path::fixed) return;
      const Vec& p = l.path.at;
      const Vec d{f.point.x - p.x, f.point.y - p.y, f.point.z - p.z};
      if (length(d) == 0)
        fail(look_at, "listener.look_at", "is where the listener stands: it would face nowhere");
      if (parallel(d, l.up))
        fail(look_at, "listener.look_at",
             "lies along up from where the listener stands: it would have no orientation");
    });
  }

  // The voice a listener looks at, by its name, once the voices are read.
  void look_at_voice(const std::string& name, const toml::node* at, Scene& s) const {
    std::vector<size_t> named;
    std::vector<std::string> names;
    for (size_t i = 0; i < s.voices.size(); ++i) {
      names.push_back(s.voices[i].name);
      if (s.voices[i].name == name) named.push_back(i);
    }
    if (named.empty()) {
      const std::string meant = nearest_name(name, names);
      fail(at, "listener.look_at",
           "no voice is named \"" + name + "\"" +
               (meant.empty() ? "" : ", did you mean " + meant + "?") +
               " (the voices: " + listed_names(names) + ")");
    }
    if (named.size() > 1) {
      std::string lines;
      for (const size_t i : named)
        lines += (lines.empty() ? "" : ", ") + std::to_string(s.voices[i].line);
      fail(at, "listener.look_at",
           std::to_string(named.size()) + " voices are named \"" + name + "\" (lines " + lines +
               "): give the one to face a name of its own");
    }
    s.listener.facing.voice = named.front();
  }
  static double length(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

 private:
  std::string file_;
  mutable std::vector<Fail> errors_;
};
}  // namespace

namespace {
std::optional<Scene> read_scene(const std::string* text, const std::string& file,
                                const fs::path& folder, std::string* error,
                                std::vector<std::string>* notes) {
  try {
    Reader r(file);
    toml::table root;
    try {
      root = text != nullptr ? toml::parse(*text, file) : toml::parse_file(file);
    } catch (const toml::parse_error& e) {
      const auto line = e.source().begin.line;
      throw Fail{
          file + (line > 0 ? ":" + std::to_string(line) : "") + ": " + std::string(e.description()),
          static_cast<int>(line)};
    }
    r.only(root, "", {"duration", "rate", "speakers", "hrtf", "listener", "voice"});
    Scene s;
    s.voices.clear();
    std::string look_at_voice;
    const toml::node* look_at_node = nullptr;
    r.check([&] {
      if (const auto* n = root.get("duration"))
        s.duration_s = r.number(*n, "duration", 0.01, kMaxDurationS, " s");
    });
    r.check([&] {
      if (const auto* n = root.get("rate"))
        s.rate = static_cast<uint32_t>(r.number(*n, "rate", 8000, 192000, " Hz"));
    });
    r.check([&] {
      if (const auto* n = root.get("speakers")) {
        const auto* text = n->as_string();
        std::string why;
        s.speakers = text != nullptr ? speakers_named(text->get(), &why) : std::nullopt;
        if (!s.speakers)
          r.fail(n, "speakers", why.empty() ? std::string("must be ") + kSpeakerNames : why);
      }
    });
    r.check([&] {
      if (const auto* n = root.get("hrtf")) {
        const auto* name = n->as_string();
        if (name == nullptr || name->get().empty())
          r.fail(n, "hrtf", "must be the name of an HRTF data set (kev3d-render --list-hrtf)");
        s.hrtf = name->get();
        s.hrtf_line = static_cast<int>(n->source().begin.line);
      }
    });
    r.check([&] {
      if (const auto* n = root.get("listener")) {
        const toml::table* t = n->as_table();
        if (t == nullptr) r.fail(n, "listener", "must be a table");
        r.only(*t, "listener", {"position", "front", "up", "look_at", "turn", "path"});
        r.check([&] {
          if (const auto* x = t->get("position"))
            s.listener.path.at = r.vec(*x, "listener.position");
        });
        r.check([&] {
          if (const auto* x = t->get("path")) s.listener.path = r.path(*x, "listener.path");
        });
        r.facing(*t, s.listener, &look_at_voice, &look_at_node);
      }
    });

    r.check([&] {
      if (const auto* n = root.get("voice")) {
        const toml::array* a = n->as_array();
        if (a == nullptr || !a->is_array_of_tables())
          r.fail(n, "voice", "voices are [[voice]] tables");

        for (size_t i = 0; i < a->size(); ++i)
          s.voices.push_back(r.voice(*a->get(i)->as_table(), "voice[" + std::to_string(i + 1) + "]",
                                     folder, notes));
      }
    });
    if (look_at_node != nullptr) r.check([&] { r.look_at_voice(look_at_voice, look_at_node, s); });
    if (s.voices.empty() && r.errors().empty())
      r.fail(&root, "voice", "the scene has no [[voice]]");
    if (const std::vector<Fail> errors = r.errors(); !errors.empty()) {
      // A long list would hide the first mistakes: the first ones, then how many more.
      std::string text;
      const size_t shown = std::min(errors.size(), kMaxSceneErrors);
      for (size_t i = 0; i < shown; ++i) text += (i > 0 ? "\n" : "") + errors[i].text;
      if (errors.size() > shown) text += "\nand " + std::to_string(errors.size() - shown) + " more";
      throw Fail{text};
    }
    return s;
  } catch (const Fail& f) {
    *error = f.text;
    return std::nullopt;
  }
}
}  // namespace

std::optional<Scene> load_scene(const std::string& file, std::string* error,
                                std::vector<std::string>* notes) {
  // Named as a sound file that cannot be read is.
  if (!readable_file(file, error)) return std::nullopt;
  return read_scene(nullptr, file, fs::path(file).parent_path(), error, notes);
}

SceneFiles scene_files(const std::string& path) {
  SceneFiles f;
  toml::table root;
  try {
    root = toml::parse_file(path);
  } catch (const toml::parse_error&) {
    return f;
  }
  if (const std::optional<double> rate = root["rate"].value<double>();
      rate && *rate >= 8000 && *rate <= 192000)
    f.rate = static_cast<uint32_t>(*rate);
  const toml::array* voices = root["voice"].as_array();
  if (voices == nullptr) return f;
  const fs::path folder = fs::path(path).parent_path();
  for (const toml::node& v : *voices) {
    const toml::table* t = v.as_table();
    if (t == nullptr) continue;
    ++f.voices;
    std::string name;
    if (const auto* file = t->get_as<std::string>("file")) {
      fs::path sound = file->get();
      name = sound.filename().string();
      if (sound.is_relative()) sound = folder / sound;
      f.sounds.push_back(sound.lexically_normal().string());
    }
    if (const auto* n = t->get_as<std::string>("name")) name = n->get();
    f.names.push_back(name);
  }
  return f;
}

std::optional<Scene> load_scene_text(const std::string& text, const std::string& name,
                                     std::string* error, std::vector<std::string>* notes) {
  return read_scene(&text, name, fs::path(), error, notes);
}

}  // namespace render
