// Paths and key-framed values: parsing paths from the command line, and where a
// path puts an object and what a track holds at a given time.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/render/scene/scene.h"

namespace render {
namespace {
constexpr double kPi = 3.14159265358979323846;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

// A number within +-1e6; `why` says what was wrong with it.
bool number(const std::string& s, double* out, std::string* why) {
  char* end = nullptr;
  const double v = s.empty() ? 0 : std::strtod(s.c_str(), &end);
  if (s.empty() || end == nullptr || *end != '\0' || std::isnan(v)) {
    *why = "\"" + s + "\" is not a number";
    return false;
  }
  if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) {
    *why = s + " is beyond the range -1000000 to 1000000";
    return false;
  }
  *out = v;
  return true;
}

bool vec(const std::string& s, Vec* out, std::string* why) {
  const std::vector<std::string> p = split(s, ',');
  if (p.size() != 3) {
    *why = "\"" + s + "\" is not a point X,Y,Z";
    return false;
  }
  return number(p[0], &out->x, why) && number(p[1], &out->y, why) && number(p[2], &out->z, why);
}

// The key frame pair around `t` (times rising) and how far between them t lies.
template <class K>
size_t key_before(const std::vector<K>& keys, double t, double* u) {
  size_t i = 0;
  while (i + 2 < keys.size() && keys[i + 1].first <= t) ++i;
  const double span = keys[i + 1].first - keys[i].first;
  *u = span > 0 ? std::clamp((t - keys[i].first) / span, 0.0, 1.0) : 1.0;
  return i;
}
}  // namespace

std::optional<Path> parse_path(const std::string& text, std::string* error) {
  auto bad = [&](const std::string& why) {
    *error = "bad path \"" + text + "\": " + why +
             " (use fixed:X,Y,Z, orbit:RADIUS[:PERIOD_S] or line:X,Y,Z:X,Y,Z[:SECONDS], "
             "each optionally followed by @START_S)";
    return std::optional<Path>();
  };
  Path p;
  std::string body = text, why;
  if (const size_t at = text.find('@'); at != std::string::npos) {
    body = text.substr(0, at);
    if (!number(text.substr(at + 1), &p.start_s, &why) || p.start_s < 0)
      return bad("the start time must be a number of seconds, 0 or more");
  }
  const std::vector<std::string> f = split(body, ':');
  if (f.empty()) return bad("empty");
  if (f[0] == "fixed") {
    p.kind = Path::fixed;
    if (f.size() != 2) return bad("a fixed path needs one point X,Y,Z");
    if (!vec(f[1], &p.at, &why)) return bad(why);
  } else if (f[0] == "orbit") {
    p.kind = Path::orbit;
    if (f.size() < 2 || f.size() > 3) return bad("an orbit needs a radius above 0");
    if (!number(f[1], &p.radius, &why)) return bad(why);
    if (p.radius <= 0) return bad("an orbit needs a radius above 0");
    if (f.size() == 3 && !number(f[2], &p.period_s, &why)) return bad(why);
    if (p.period_s <= 0) return bad("an orbit's period must be above 0 seconds");
  } else if (f[0] == "line") {
    p.kind = Path::line;
    if (f.size() < 3 || f.size() > 4) return bad("a line needs two points X,Y,Z");
    if (!vec(f[1], &p.at, &why) || !vec(f[2], &p.to, &why)) return bad(why);
    if (f.size() == 4 && !number(f[3], &p.period_s, &why)) return bad(why);
    if (p.period_s <= 0) return bad("a line's travel time must be above 0 seconds");
  } else {
    return bad("unknown kind \"" + f[0] + "\"");
  }
  return p;
}

Vec position_at(const Path& p, double t) {
  const double since = std::max(0.0, t - p.start_s);
  switch (p.kind) {
    case Path::orbit: {
      const double a = 2 * kPi * since / p.period_s;
      return {p.at.x + p.radius * std::sin(a), p.at.y, p.at.z + p.radius * std::cos(a)};
    }
    case Path::line: {
      const double u = std::min(1.0, since / p.period_s);
      return {p.at.x + (p.to.x - p.at.x) * u, p.at.y + (p.to.y - p.at.y) * u,
              p.at.z + (p.to.z - p.at.z) * u};
    }
    case Path::points: {
      if (p.keys.size() == 1) return p.keys[0].second;
      double u = 0;
      const size_t i = key_before(p.keys, since, &u);
      const Vec &a = p.keys[i].second, &b = p.keys[i + 1].second;
      return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u};
    }
    case Path::fixed: break;
  }
  return p.at;
}

Vec velocity_at(const Path& p, double t) {
  const double since = t - p.start_s;
  switch (p.kind) {
    case Path::orbit: {
      const double w = 2 * kPi / p.period_s;
      const double a = w * std::max(0.0, since);
      return {p.radius * w * std::cos(a), 0, -p.radius * w * std::sin(a)};
    }
    case Path::line:
      if (since < 0 || since >= p.period_s) return {};
      return {(p.to.x - p.at.x) / p.period_s, (p.to.y - p.at.y) / p.period_s,
              (p.to.z - p.at.z) / p.period_s};
    case Path::points: {
      if (p.keys.size() < 2 || since < p.keys.front().first || since >= p.keys.back().first)
        return {};
      double u = 0;
      const size_t i = key_before(p.keys, since, &u);
      const double span = p.keys[i + 1].first - p.keys[i].first;
      if (span <= 0) return {};
      const Vec &a = p.keys[i].second, &b = p.keys[i + 1].second;
      return {(b.x - a.x) / span, (b.y - a.y) / span, (b.z - a.z) / span};
    }
    case Path::fixed: break;
  }
  return {};
}

double track_at(const Track& t, double since) {
  if (t.keys.empty()) return t.value;
  if (t.keys.size() == 1) return t.keys[0].second;
  double u = 0;
  const size_t i = key_before(t.keys, since, &u);
  return t.keys[i].second + (t.keys[i + 1].second - t.keys[i].second) * u;
}

}  // namespace render
