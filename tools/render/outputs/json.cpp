// The JSON writer.
#include "tools/render/outputs/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace render {
namespace {
// The length of the well-formed UTF-8 character at `s[i]`, 0 if none starts there.
size_t utf8_length(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3f);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}
}  // namespace

void Json::before_value() {
  if (named_) {
    named_ = false;
    return;
  }
  if (!first_.empty()) {
    out_ += first_.back() ? "\n" : ",\n";
    first_.back() = false;
    out_.append(2 * first_.size(), ' ');
  }
}

Json& Json::open(char bracket) {
  before_value();
  out_ += bracket;
  first_.push_back(true);
  return *this;
}

Json& Json::close(char bracket) {
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  out_ += bracket;
  if (first_.empty()) out_ += '\n';
  return *this;
}

Json& Json::name(std::string_view n) {
  value(n);
  out_ += ": ";
  named_ = true;
  return *this;
}

Json& Json::value(std::string_view s) {
  before_value();
  out_ += '"';
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const size_t n = utf8_length(s, i);
    if (n == 0) {
      out_ += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", static_cast<unsigned>(c));
      out_ += e;
    } else {
      out_.append(s, i, n);
    }
    i += n;
  }
  out_ += '"';
  return *this;
}

Json& Json::value(double v) {
  if (!std::isfinite(v)) return null();
  before_value();
  char s[32];
  const auto r = std::to_chars(s, s + sizeof s, v);
  out_.append(s, r.ptr);
  return *this;
}

Json& Json::value(uint64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}

Json& Json::value(int64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}

Json& Json::value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}

Json& Json::null() {
  before_value();
  out_ += "null";
  return *this;
}

}  // namespace render
