// Voice paths: parsing them from the command line and where they put a voice.
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "tools/render/scene.h"

namespace render {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxCoordinate = 1e6;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  // getline does not report an empty part after a final separator, so it is added here: "1,2,"
  // gives three parts, the last one empty, and number refuses it. An empty string gives no parts
  // at all.
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

bool number(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(v) || std::fabs(v) > kMaxCoordinate)
    return false;
  *out = v;
  return true;
}

bool vec(const std::string& s, Vec* out) {
  const std::vector<std::string> p = split(s, ',');
  return p.size() == 3 && number(p[0], &out->x) && number(p[1], &out->y) && number(p[2], &out->z);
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
  std::string body = text;
  if (const size_t at = text.find('@'); at != std::string::npos) {
    body = text.substr(0, at);
    if (!number(text.substr(at + 1), &p.start_s) || p.start_s < 0)
      return bad("the start time must be a number of seconds, 0 or more");
  }
  const std::vector<std::string> f = split(body, ':');
  if (f.empty()) return bad("empty");
  if (f[0] == "fixed") {
    p.kind = Path::fixed;
    if (f.size() != 2 || !vec(f[1], &p.at)) return bad("a fixed path needs one point X,Y,Z");
  } else if (f[0] == "orbit") {
    p.kind = Path::orbit;
    if (f.size() < 2 || f.size() > 3 || !number(f[1], &p.radius) || p.radius <= 0)
      return bad("an orbit needs a radius above 0");
    if (f.size() == 3 && (!number(f[2], &p.period_s) || p.period_s <= 0))
      return bad("an orbit's period must be above 0 seconds");
  } else if (f[0] == "line") {
    p.kind = Path::line;
    if (f.size() < 3 || f.size() > 4 || !vec(f[1], &p.at) || !vec(f[2], &p.to))
      return bad("a line needs two points X,Y,Z");
    if (f.size() == 4 && (!number(f[3], &p.period_s) || p.period_s <= 0))
      return bad("a line's travel time must be above 0 seconds");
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
    case Path::fixed: break;
  }
  return {};
}

}  // namespace render
