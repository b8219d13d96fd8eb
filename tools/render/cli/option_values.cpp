// Durations and rates as people write them: "1:30", "90s", "1.5m"; "48k", "44.1kHz".
#include <cmath>
#include <cstdlib>
#include <map>

#include "tools/render/cli/command_line.h"
#include "tools/render/scene/names.h"

namespace render {
namespace {
// A plain decimal number (no sign, no exponent, no "inf"), all of `text`.
bool decimal(const std::string& text, double* out) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
      text.find('.') != text.rfind('.') || text == ".")
    return false;
  *out = std::strtod(text.c_str(), nullptr);
  return std::isfinite(*out);
}

bool ends_with(const std::string& s, const std::string& tail, std::string* head) {
  if (s.size() <= tail.size() || s.compare(s.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  *head = s.substr(0, s.size() - tail.size());
  return true;
}

std::string range_text(const char* name, double v, double lo, double hi, const char* unit) {
  const std::string u = std::string(" ") + unit;
  return std::string(name) + ": " + number_text(v) + u + " is outside " + number_text(lo) + " to " +
         number_text(hi) + u;
}
}  // namespace

bool parse_duration(const std::string& text, double* seconds, std::string* error) {
  return parse_time("--duration", text, 0.01, seconds, error);
}

bool parse_time(const std::string& option, const std::string& text, double lowest, double* seconds,
                std::string* error) {
  double v = 0;
  std::string head;
  bool ok = false;
  if (text.find(':') != std::string::npos) {
    // [h:]m:s, the minutes and seconds of a clock below 60.
    std::vector<double> parts;
    size_t from = 0;
    ok = true;
    while (ok) {
      const size_t colon = text.find(':', from);
      double p = 0;
      ok = decimal(text.substr(from, colon - from), &p);
      parts.push_back(p);
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    ok = ok && parts.size() <= 3;
    for (size_t i = 1; ok && i < parts.size(); ++i) ok = parts[i] < 60;
    for (size_t i = 0; ok && i < parts.size(); ++i) v = v * 60 + parts[i];
  } else if (ends_with(text, "ms", &head)) {
    ok = decimal(head, &v);
    v /= 1000;
  } else if (ends_with(text, "s", &head)) {
    ok = decimal(head, &v);
  } else if (ends_with(text, "m", &head) || ends_with(text, "min", &head)) {
    ok = decimal(head, &v);
    v *= 60;
  } else if (ends_with(text, "h", &head)) {
    ok = decimal(head, &v);
    v *= 3600;
  } else {
    ok = decimal(text, &v);
  }
  if (!ok) {
    *error =
        option + ": \"" + text + "\" is not a number of seconds (90, 90s, 1.5m, 1:30 or 1:02:03)";
    return false;
  }
  if (v < lowest || v > kMaxDurationS) {
    *error = range_text(option.c_str(), v, lowest, kMaxDurationS, "seconds");
    return false;
  }
  *seconds = v;
  return true;
}

bool parse_rate(const std::string& text, uint32_t* hz, std::string* error) {
  double v = 0;
  std::string head;
  bool ok = false;
  if (ends_with(text, "kHz", &head) || ends_with(text, "k", &head) || ends_with(text, "K", &head)) {
    ok = decimal(head, &v);
    v *= 1000;
  } else if (ends_with(text, "Hz", &head)) {
    ok = decimal(head, &v);
  } else {
    ok = decimal(text, &v);
  }
  if (!ok) {
    *error = "--rate: \"" + text + "\" is not a number of Hz (48000, 48k or 44.1k)";
    return false;
  }
  v = std::round(v * 1000) / 1000;  // 44.1 * 1000 is 44100 within rounding
  if (v < 8000 || v > 192000) {
    *error = range_text("--rate", v, 8000, 192000, "Hz");
    return false;
  }
  if (v != std::floor(v)) {
    *error = "--rate: " + text + " is not a whole number of Hz";
    return false;
  }
  *hz = static_cast<uint32_t>(v);
  return true;
}

bool is_scene_file(const std::string& path) {
  return path == "-" || (path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0);
}

bool parse_speakers(const std::string& text, std::optional<Speakers>* out, std::string* error) {
  if (text.empty()) return true;
  std::string why;
  *out = speakers_named(text, &why);
  if (!*out)
    *error = "--speakers: " +
             (why.empty() ? "\"" + text + "\" is not one of stereo, headphones, quad, surround, 5.1, 7.1"
                          : why);
  return out->has_value();
}

bool parse_format(const std::string& text, SampleFormat* out, std::string* error) {
  static const std::map<std::string, SampleFormat> names{{"pcm16", SampleFormat::pcm16},
                                                         {"pcm24", SampleFormat::pcm24},
                                                         {"float", SampleFormat::float32}};
  if (text.empty()) return true;
  const auto it = names.find(text);
  if (it == names.end()) {
    *error = "--format: \"" + text + "\" is not one of pcm16, pcm24, float";
    return false;
  }
  *out = it->second;
  return true;
}

}  // namespace render
