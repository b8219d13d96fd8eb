// How the tool writes numbers and names in its messages: numbers as people write them
// (0.000001, 1000000, not 1e-06 and 1e+06), and the known name a misspelt one was
// probably meant to be.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace render {

inline std::string number_text(double v) {
  char s[64];
  if (!std::isfinite(v)) return v > 0 ? "infinity" : v < 0 ? "-infinity" : "nan";
  const auto r = std::to_chars(s, s + sizeof s, v, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(s, r.ptr) : std::to_string(v);
}

// The edits (a letter added, left out, changed, or two swapped) from `a` to `b`.
inline size_t edits_between(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t k = 0; k <= b.size(); ++k) d[0][k] = k;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t k = 1; k <= b.size(); ++k) {
      d[i][k] = std::min(
          {d[i - 1][k] + 1, d[i][k - 1] + 1, d[i - 1][k - 1] + (a[i - 1] == b[k - 1] ? 0 : 1)});
      if (i > 1 && k > 1 && a[i - 1] == b[k - 2] && a[i - 2] == b[k - 1])
        d[i][k] = std::min(d[i][k], d[i - 2][k - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The known name nearest `name`, if it is near enough to be what was meant (at most
// two edits, and fewer than half its letters); else empty.
template <class Names>
std::string nearest_name(std::string_view name, const Names& known) {
  std::string best;
  size_t best_edits = 3;
  for (const auto& k : known) {
    const std::string_view candidate(k);
    const size_t e = edits_between(name, candidate);
    if (e < best_edits && 2 * e < std::max(name.size(), candidate.size())) {
      best = std::string(candidate);
      best_edits = e;
    }
  }
  return best;
}

// "a, b and c", the first `most` of them with how many more: names as a message lists
// them, each once.
inline std::string listed_names(const std::vector<std::string>& names, size_t most = 24) {
  std::vector<std::string> once;
  for (const std::string& n : names)
    if (std::find(once.begin(), once.end(), n) == once.end()) once.push_back(n);
  std::string s;
  const size_t shown = std::min(once.size(), most);
  for (size_t i = 0; i < shown; ++i)
    s += (i == 0 ? "" : i + 1 == shown && shown == once.size() ? " and " : ", ") + once[i];
  if (once.size() > shown) s += " and " + std::to_string(once.size() - shown) + " more";
  return s;
}

}  // namespace render
