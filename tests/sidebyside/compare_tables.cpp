// Judges the same DirectSound3D scenarios heard two ways, Wine's DirectSound3D and the
// renderer offline, by ratios only: each row's level and right-over-left balance in dB
// relative to the reference (the first row or tone), and its pitch relative to it.
//   compare_tables table WINE.wav WINE.log STANDIN.wav STANDIN.log
//   compare_tables scene WINE.wav STANDIN.wav LABEL...
//   compare_tables layout quad|5.1|7.1 STEREO.wav STEREO.log LAYOUT.wav LAYOUT.log
// Prints the table (Wine, stand-in, difference) and exits 1 when a checked row fails.
// The layout mode judges the stand-in's table on quad, 5.1 or 7.1 against the pan law
// (each channel's share of the power) and its total against the stand-in's stereo.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sidebyside/ds3d_table.h"

namespace {
constexpr double kLevelTolDb = 1.0;
constexpr double kOneSideDb = 40.0;  // the far channel at least this far below: one side only
// Measured against the reference, not full scale. Two rows below it count as equal however far
// apart they are.
constexpr double kMutedDb = -60.0;
constexpr double kPitchTol = 0.01;

// load_channels fills only rate and channels; left and right stay empty unless load is used, and
// measure, onset_s and segments read nothing else.
struct Recording {
  double rate = 0;
  std::vector<float> left, right;
  std::vector<std::vector<float>> channels;  // every channel, for the layout mode
};

// The channel count must match exactly, because the caller indexes channels by position. The
// handle is closed on a mismatch too, and null means the open itself failed.
bool load_channels(const char* path, int want, Recording* r) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (f == nullptr || info.channels != want) {
    std::printf("FAIL: cannot read %s as a %d-channel WAV\n", path, want);
    if (f != nullptr) sf_close(f);
    return false;
  }
  std::vector<float> all(size_t(info.frames) * size_t(want));
  sf_readf_float(f, all.data(), info.frames);
  sf_close(f);
  r->rate = info.samplerate;
  r->channels.assign(size_t(want), std::vector<float>(size_t(info.frames)));
  // Splits the interleaved frames: channel c of frame i sits at i * want + c, so in a stereo file
  // the right sample of frame 3 is at index 7.
  for (size_t i = 0; i < size_t(info.frames); ++i)
    for (size_t c = 0; c < size_t(want); ++c) r->channels[c][i] = all[i * size_t(want) + c];
  return true;
}

bool load(const char* path, Recording* r) {
  if (!load_channels(path, 2, r)) return false;
  r->left = r->channels[0];
  r->right = r->channels[1];
  return true;
}

// RMS per side and the pitch of one window. An empty window leaves all three at zero.
struct Measure {
  double l = 0, r = 0, hz = 0;
  double power() const { return l * l + r * r; }
};

// Estimates pitch from upward zero crossings, placing each between two samples by linear
// interpolation: -0.25 followed by 0.75 crosses a quarter of the way along. Since n crossings
// bound n - 1 periods, 51 of them spread over 2205 frames at 44100 Hz give 50 * 44100 / 2205 =
// 1000 Hz. Fewer than two crossings give 0.
double crossings_hz(const std::vector<float>& s, size_t from, size_t to, double rate) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double t = double(i - 1) + s[i - 1] / double(s[i - 1] - s[i]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

Measure measure(const Recording& rec, double from_s, double to_s) {
  Measure m;
  // A negative time is raised to 0 before the cast, since converting a negative double to size_t
  // is undefined, and both ends are clamped to the recording so the loop stays in range.
  const size_t a = std::min(rec.left.size(), size_t(std::max(0.0, from_s) * rec.rate));
  const size_t b = std::min(rec.left.size(), size_t(std::max(0.0, to_s) * rec.rate));
  if (b <= a) return m;
  double l = 0, r = 0;
  for (size_t i = a; i < b; ++i) {
    l += double(rec.left[i]) * rec.left[i];
    r += double(rec.right[i]) * rec.right[i];
  }
  m.l = std::sqrt(l / double(b - a));
  m.r = std::sqrt(r / double(b - a));
  // The louder side supplies the pitch, because a source hard to one side leaves the other with
  // too little signal to count crossings in.
  m.hz = crossings_hz(m.r >= m.l ? rec.right : rec.left, a, b, rec.rate);
  return m;
}

// First frame where either channel rises clearly out of the silence.
double onset_s(const Recording& rec) {
  for (size_t i = 0; i < rec.left.size(); ++i)
    if (std::fabs(rec.left[i]) > 0.02f || std::fabs(rec.right[i]) > 0.02f) return i / rec.rate;
  return -1;
}

// Each row's start, and whether DirectSound refused its buffer.
std::vector<double> row_times_ms(const char* log_path, std::vector<bool>* refused) {
  std::vector<double> t;
  std::ifstream in(log_path);
  std::string line;
  while (std::getline(in, line)) {
    // Timeline lines look like "@1500 row index=3": an @, the time in milliseconds, then a word.
    // Others are skipped. Each row adds one entry to both t and refused, which keeps the two
    // aligned by index. A log that cannot be opened yields no rows, which the callers' count check
    // reports.
    if (line.empty() || line[0] != '@') continue;
    std::istringstream words(line.substr(1));
    double ms = 0;
    std::string what;
    words >> ms >> what;
    if (what != "row") continue;
    t.push_back(ms);
    refused->push_back(line.find(" refused=") != std::string::npos);
  }
  return t;
}

// Relative figures of one measurement against the reference one.
struct Rel {
  // Level and pitch are relative to the reference measurement; balance is the row's own right over
  // left and does not involve the reference.
  double level = 0, balance = 0, pitch = 0;
};
double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-9)); }
Rel relative(const Measure& m, const Measure& ref) {
  Rel r;
  // Power takes 10 * log10 where db() takes 20 for amplitudes. Only the numerator has a floor, so
  // the reference must not be silent; table calls audible() before coming here.
  r.level = 10 * std::log10(std::max(m.power(), 1e-18) / ref.power());
  // The floors keep a silent side finite: right 0.1 against left 0 gives 20 * log10(0.1 / 1e-7) =
  // 120 dB, and two silent sides give 0.
  r.balance = db(std::max(m.r, 1e-7) / std::max(m.l, 1e-7));
  r.pitch = ref.hz > 0 ? m.hz / ref.hz : 0;
  return r;
}

// The 60 dB limit affects only the printed text. balances_agree already treats 40 dB as one-sided,
// so a balance of 45 is printed as a number yet judged by its side.
std::string balance_text(const Rel& r) {
  char t[32];
  if (r.level < kMutedDb) return "-";
  if (r.balance >= 60) return "R only";
  if (r.balance <= -60) return "L only";
  std::snprintf(t, sizeof t, "%+.2f", r.balance);
  return t;
}
std::string level_text(double level) {
  char t[32];
  if (level < kMutedDb) return "muted";
  std::snprintf(t, sizeof t, "%+.2f", level);
  return t;
}
std::string diff_text(double a, double b, bool meaningful) {
  if (!meaningful) return "";
  char t[32];
  std::snprintf(t, sizeof t, "%+.2f", a - b);
  return t;
}

// Both muted is agreement even at -75 against -180, where the plain difference would fail.
bool levels_agree(double a, double b) {
  return (a < kMutedDb && b < kMutedDb) || std::fabs(a - b) <= kLevelTolDb;
}
// The first argument is Wine's row and picks the rule. Once it is one-sided, only the side has to
// match: +45 and +80 agree, since what remains in the far channel is near silence and its exact
// level says little.
bool balances_agree(const Rel& a, const Rel& b) {
  if (a.level < kMutedDb && b.level < kMutedDb) return true;
  if (std::fabs(a.balance) >= kOneSideDb)
    return std::fabs(b.balance) >= kOneSideDb && (a.balance > 0) == (b.balance > 0);
  return std::fabs(a.balance - b.balance) <= kLevelTolDb;
}
// A relative error with b as the base; a zero b, as when no pitch was found, never agrees.
bool pitches_agree(double a, double b) { return b > 0 && std::fabs(a / b - 1) <= kPitchTol; }
// A muted row has no pitch to compare.
bool rows_agree(const Rel& w, const Rel& s) {
  if (w.level < kMutedDb || s.level < kMutedDb) return levels_agree(w.level, s.level);
  return levels_agree(w.level, s.level) && balances_agree(w, s) && pitches_agree(w.pitch, s.pitch);
}

void print_header() {
  std::printf("| %-36s | %-22s | %-24s | %-13s | %-s\n", "scenario", "level dB Wine/stand/diff",
              "R-L dB Wine/stand/diff", "pitch W/stand", "verdict");
}

void print_row(const char* name, const Rel& w, const Rel& s, const std::string& verdict) {
  // A difference is left blank where it would subtract noise or floor values: either row muted,
  // or, for the balance, either row shown as one-sided.
  const bool both_heard = w.level >= kMutedDb && s.level >= kMutedDb;
  const bool one_side = std::fabs(w.balance) >= 60 || std::fabs(s.balance) >= 60;
  std::printf("| %-36s | %6s %6s %6s | %6s %6s %6s | %5.3f %5.3f | %s\n", name,
              level_text(w.level).c_str(), level_text(s.level).c_str(),
              diff_text(s.level, w.level, both_heard).c_str(), balance_text(w).c_str(),
              balance_text(s).c_str(),
              diff_text(s.balance, w.balance, both_heard && !one_side).c_str(), w.pitch, s.pitch,
              verdict.c_str());
}

bool audible(const Measure& ref, const char* who) {
  if (ref.power() > 1e-6) return true;
  std::printf("FAIL: the reference is silent in the %s recording\n", who);
  return false;
}

int table(char** argv) {
  Recording wine, standin;
  if (!load(argv[0], &wine) || !load(argv[2], &standin)) return 1;
  std::vector<bool> wr, sr;
  const std::vector<double> wt = row_times_ms(argv[1], &wr), st = row_times_ms(argv[3], &sr);
  size_t count = 0;
  const sbs::Row* rows = sbs::rows(&count);
  // Row i is looked up in both logs and in the table, so the three counts must be equal before any
  // indexing, including the use of the first entries below.
  if (wt.size() != count || st.size() != count) {
    std::printf("FAIL: the logs name %zu (Wine) and %zu (stand-in) rows, the table has %zu\n",
                wt.size(), st.size(), count);
    return 1;
  }
  // Ties the log's clock to the recording's through the first row, which therefore has to be
  // audible. With the onset at 2.30 s and the log saying 500 ms, the offset is 1.80 s, and a row
  // logged at 4500 ms is sought at 6.30 s.
  const double wo = onset_s(wine) - wt[0] / 1000, so = onset_s(standin) - st[0] / 1000;
  // Leaves out the first 150 ms and the last 50 ms of a row, so start and stop edges or small
  // timing errors do not enter the measurement.
  auto window = [](const Recording& rec, double offset, double ms) {
    return measure(rec, offset + ms / 1000 + 0.15,
                   offset + ms / 1000 + sbs::kPlayMs / 1000.0 - 0.05);
  };
  const Measure wref = window(wine, wo, wt[0]), sref = window(standin, so, st[0]);
  if (!audible(wref, "Wine") || !audible(sref, "stand-in")) return 1;
  print_header();
  int failures = 0;
  for (size_t i = 0; i < count; ++i) {
    const sbs::Row& row = rows[i];
    const Rel w = relative(window(wine, wo, wt[i]), wref);
    const Rel s = relative(window(standin, so, st[i]), sref);
    bool ok = true;
    std::string verdict;
    if (wr[i] || sr[i]) {
      ok = false;
      verdict = std::string("FAIL: refused by ") + (wr[i] ? "Wine" : "the stand-in");
    } else if (row.check == sbs::Check::both) {
      ok = rows_agree(w, s);
      verdict = ok ? "ok" : "FAIL";
    } else {
      if (!std::isnan(row.level_db)) ok = ok && std::fabs(s.level - row.level_db) <= kLevelTolDb;
      if (!std::isnan(row.balance_db))
        ok = ok && std::fabs(s.balance - row.balance_db) <= kLevelTolDb;
      if (!std::isnan(row.pitch)) ok = ok && pitches_agree(s.pitch, row.pitch);
      verdict = std::string(ok ? "ok" : "FAIL") + " (stand-in only: " + row.note + ")";
    }
    failures += ok ? 0 : 1;
    print_row(row.name, w, s, verdict);
  }
  std::printf("%d of %zu rows fail\n", failures, count);
  return failures == 0 ? 0 : 1;
}

// Tones separated by silence: the runs of 10 ms blocks above the silence, joining
// gaps shorter than a dropout could make.
std::vector<std::pair<double, double>> segments(const Recording& rec) {
  const size_t block = size_t(rec.rate / 100);
  std::vector<double> power;
  for (size_t i = 0; i + block <= rec.left.size(); i += block) {
    double p = 0;
    for (size_t k = i; k < i + block; ++k)
      p += double(rec.left[k]) * rec.left[k] + double(rec.right[k]) * rec.right[k];
    power.push_back(p / block);
  }
  // The threshold follows the loudest block, 40 dB below it in power. In an all-silent file the
  // peak is 0, no block exceeds it, and no run is found.
  const double peak = power.empty() ? 0 : *std::max_element(power.begin(), power.end());
  std::vector<std::pair<double, double>> runs;
  for (size_t i = 0; i < power.size(); ++i) {
    if (power[i] <= peak * 1e-4) continue;
    const double start = i / 100.0;
    while (i < power.size() && power[i] > peak * 1e-4) ++i;
    const double end = i / 100.0;
    // Gaps under 60 ms are bridged: 1.00 to 1.40 and 1.43 to 2.00 become one tone. This comes
    // before short runs are dropped, so a tone broken by a dropout is judged by its whole length.
    if (!runs.empty() && start - runs.back().second < 0.06)
      runs.back().second = end;
    else
      runs.emplace_back(start, end);
  }
  runs.erase(std::remove_if(runs.begin(), runs.end(),
                            [](const auto& r) { return r.second - r.first < 0.3; }),
             runs.end());
  return runs;
}

int scene(int argc, char** argv) {
  Recording wine, standin;
  if (!load(argv[0], &wine) || !load(argv[1], &standin)) return 1;
  const auto ws = segments(wine), ss = segments(standin);
  // argc and argv arrive without the program and mode, so all but the two file names are labels.
  // main guarantees at least one, which makes the first segments below valid once the counts
  // match. Tones are paired by position, with no log.
  const size_t count = size_t(argc - 2);
  if (ws.size() != count || ss.size() != count) {
    std::printf("FAIL: %zu tones heard on Wine and %zu on the stand-in, the scene has %zu\n",
                ws.size(), ss.size(), count);
    return 1;
  }
  auto inner = [](const Recording& rec, const std::pair<double, double>& seg) {
    return measure(rec, seg.first + 0.1, seg.second - 0.05);
  };
  const Measure wref = inner(wine, ws[0]), sref = inner(standin, ss[0]);
  print_header();
  int failures = 0;
  for (size_t i = 0; i < count; ++i) {
    const Rel w = relative(inner(wine, ws[i]), wref), s = relative(inner(standin, ss[i]), sref);
    const bool ok = rows_agree(w, s);
    failures += ok ? 0 : 1;
    print_row(argv[2 + i], w, s, ok ? "ok" : "FAIL");
  }
  std::printf("%d of %zu tones fail\n", failures, count);
  return failures == 0 ? 0 : 1;
}
// ---- the speaker layouts against the pan law ----

struct Speaker {
  const char* name;
  double deg;  // clockwise from ahead; NaN for the LFE, which no direction reaches
};
struct Layout {
  const char* name;
  std::vector<Speaker> speakers;  // in the channel order of the WAV
};
const Layout kLayouts[] = {
    {"quad", {{"FL", -45}, {"FR", 45}, {"RL", -135}, {"RR", 135}}},
    {"5.1", {{"FL", -30}, {"FR", 30}, {"C", 0}, {"LFE", std::nan("")}, {"SL", -110}, {"SR", 110}}},
    {"7.1",
     {{"FL", -30},
      {"FR", 30},
      {"C", 0},
      {"LFE", std::nan("")},
      {"BL", -150},
      {"BR", 150},
      {"SL", -90},
      {"SR", 90}}},
};
constexpr double kLawTolDb = 0.01;    // a channel the law gives power to
constexpr double kTotalTolDb = 0.01;  // the total against the stereo render's
// Every other channel, relative to the total: silent, but for a source on a speaker,
// whose neighbour beyond it may get the law's share of the last bit of its angle
// (about -83 dB).
constexpr double kOthersDb = -75.0;
constexpr double kLawFloorDb = -20.0;  // shares below this count as "other" channels
constexpr double kLfeSilentDb = -90.0;

// The law's share of the power per channel for a source at `azimuth`: between the two
// adjacent speakers around it, power linear in the angle between them.
std::vector<double> law_shares(const Layout& l, double azimuth) {
  // Sorts the speakers clockwise from 0 to 360 and walks the neighbouring pairs, the last one
  // wrapping past 360. For quad and azimuth 0 the order is 45, 135, 225, 315; only the pair from
  // 315 to 405 contains 0 + 360, so t = 45 / 90 and FL and FR get half each. The LFE is left out
  // and keeps share 0.
  std::vector<std::pair<double, size_t>> around;
  for (size_t i = 0; i < l.speakers.size(); ++i)
    if (!std::isnan(l.speakers[i].deg))
      around.emplace_back(std::fmod(l.speakers[i].deg + 360, 360), i);
  std::sort(around.begin(), around.end());
  std::vector<double> shares(l.speakers.size(), 0.0);
  const double a = std::fmod(azimuth + 720, 360);
  for (size_t k = 0; k < around.size(); ++k) {
    const auto& [from, first] = around[k];
    const auto& [next, second] = around[(k + 1) % around.size()];
    const double to = k + 1 < around.size() ? next : next + 360;
    const double at = a < from ? a + 360 : a;
    // Both ends are inclusive, so a source exactly on a speaker fits two pairs; the break keeps
    // its power from being added twice.
    if (at >= from && at <= to) {
      const double t = (at - from) / (to - from);
      shares[first] += 1 - t;
      shares[second] += t;
      break;
    }
  }
  return shares;
}

std::vector<double> channel_powers(const Recording& rec, double from_s, double to_s) {
  std::vector<double> p(rec.channels.size(), 0.0);
  const size_t frames = rec.channels.empty() ? 0 : rec.channels[0].size();
  const size_t a = std::min(frames, size_t(std::max(0.0, from_s) * rec.rate));
  const size_t b = std::min(frames, size_t(std::max(0.0, to_s) * rec.rate));
  for (size_t c = 0; c < rec.channels.size() && b > a; ++c) {
    for (size_t i = a; i < b; ++i) p[c] += double(rec.channels[c][i]) * rec.channels[c][i];
    p[c] /= double(b - a);
  }
  return p;
}

double onset_any_s(const Recording& rec) {
  const size_t frames = rec.channels.empty() ? 0 : rec.channels[0].size();
  for (size_t i = 0; i < frames; ++i)
    for (const auto& ch : rec.channels)
      if (std::fabs(ch[i]) > 0.02f) return i / rec.rate;
  return -1;
}

double power_db(double p) { return 10 * std::log10(std::max(p, 1e-30)); }

int layout(char** argv) {
  const Layout* l = nullptr;
  for (const Layout& each : kLayouts)
    if (std::string(argv[0]) == each.name) l = &each;
  if (l == nullptr) {
    std::printf("FAIL: no speaker layout named %s (quad, 5.1 or 7.1)\n", argv[0]);
    return 1;
  }
  Recording stereo, surround;
  if (!load_channels(argv[1], 2, &stereo) ||
      !load_channels(argv[3], int(l->speakers.size()), &surround))
    return 1;
  std::vector<bool> refused_s, refused_l;
  const std::vector<double> ts = row_times_ms(argv[2], &refused_s),
                            tl = row_times_ms(argv[4], &refused_l);
  size_t count = 0;
  const sbs::Row* rows = sbs::rows(&count);
  if (ts.size() != count || tl.size() != count) {
    std::printf("FAIL: the logs name %zu (stereo) and %zu (%s) rows, the table has %zu\n",
                ts.size(), tl.size(), l->name, count);
    return 1;
  }
  const double os = onset_any_s(stereo) - ts[0] / 1000, ol = onset_any_s(surround) - tl[0] / 1000;
  auto window = [](const Recording& rec, double offset, double ms) {
    return channel_powers(rec, offset + ms / 1000 + 0.15,
                          offset + ms / 1000 + sbs::kPlayMs / 1000.0 - 0.05);
  };
  auto sum = [](const std::vector<double>& p) {
    double t = 0;
    for (double x : p) t += x;
    return t;
  };
  const double reference = sum(window(stereo, os, ts[0]));
  if (reference < 1e-6) {
    std::printf("FAIL: the reference is silent in the stereo render\n");
    return 1;
  }
  std::printf(
      "== %s: each channel's share of the power in dB, measured/law (error), and the\n"
      "   total against stereo; law within %.2f dB where it gives %.0f dB or more,\n"
      "   every other channel %.0f dB or more below the total, total within %.2f dB\n",
      l->name, kLawTolDb, kLawFloorDb, -kOthersDb, kTotalTolDb);
  std::printf("| %-36s | %5s |", "scenario", "deg");
  for (const Speaker& sp : l->speakers) std::printf(" %-20s |", sp.name);
  std::printf(" %-13s | %s\n", "total-stereo", "verdict");
  int failures = 0;
  double worst_law = 0, worst_other = -200, worst_total = 0;
  for (size_t i = 0; i < count; ++i) {
    const sbs::Row& row = rows[i];
    const std::vector<double> p = window(surround, ol, tl[i]);
    const double total = sum(p), total_stereo = sum(window(stereo, os, ts[i]));
    const bool muted_l = power_db(total / reference) < kMutedDb,
               muted_s = power_db(total_stereo / reference) < kMutedDb;
    std::string why;
    if (refused_s[i] || refused_l[i]) why += " refused;";
    if (muted_l != muted_s) why += " muted on one only;";
    const double total_diff = power_db(total) - power_db(total_stereo);
    if (!muted_l && !muted_s) {
      worst_total = std::max(worst_total, std::fabs(total_diff));
      if (std::fabs(total_diff) > kTotalTolDb) why += " total;";
    }
    std::printf("| %-36s | %5s |", row.name,
                std::isnan(row.azimuth) ? "" : std::to_string(int(row.azimuth)).c_str());
    const std::vector<double> law =
        std::isnan(row.azimuth) ? std::vector<double>() : law_shares(*l, row.azimuth);
    for (size_t c = 0; c < l->speakers.size(); ++c) {
      char cell[64] = "";
      const double share_db = power_db(p[c] / std::max(total, 1e-30));
      if (muted_l || law.empty()) {
        std::snprintf(cell, sizeof cell, "%s", "");
      } else if (std::isnan(l->speakers[c].deg)) {
        std::snprintf(cell, sizeof cell, "%s",
                      share_db < kLfeSilentDb ? "silent" : std::to_string(share_db).c_str());
        if (share_db >= kLfeSilentDb) why += std::string(" ") + l->speakers[c].name + " heard;";
      } else if (power_db(law[c]) >= kLawFloorDb) {
        const double error = share_db - power_db(law[c]);
        worst_law = std::max(worst_law, std::min(std::fabs(error), 99.0));
        if (share_db < -150)
          std::snprintf(cell, sizeof cell, "silent/%+6.2f", power_db(law[c]));
        else
          std::snprintf(cell, sizeof cell, "%+6.2f/%+6.2f (%+.3f)", share_db, power_db(law[c]),
                        error);
        if (std::fabs(error) > kLawTolDb) why += std::string(" ") + l->speakers[c].name + ";";
      } else {
        worst_other = std::max(worst_other, share_db);
        if (share_db < -60)
          std::snprintf(cell, sizeof cell, "%s", "-");
        else
          std::snprintf(cell, sizeof cell, "%+6.2f/-", share_db);
        if (share_db > kOthersDb) why += std::string(" ") + l->speakers[c].name + " heard;";
      }
      std::printf(" %-20s |", cell);
    }
    char diff[32] = "";
    if (!muted_l && !muted_s) std::snprintf(diff, sizeof diff, "%+.3f", total_diff);
    std::printf(" %-13s | %s\n", muted_l && muted_s ? "muted" : diff,
                why.empty() ? "ok" : ("FAIL:" + why).c_str());
    failures += why.empty() ? 0 : 1;
  }
  char other[32] = "silent";
  if (worst_other > -150) std::snprintf(other, sizeof other, "%.2f dB", worst_other);
  std::printf(
      "%s: worst law error %.4f dB, loudest other channel %s, worst total %.4f dB; "
      "%d of %zu rows fail\n",
      l->name, worst_law, other, worst_total, failures, count);
  return failures == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "table" && argc == 6) return table(argv + 2);
  if (mode == "scene" && argc >= 5) return scene(argc - 2, argv + 2);
  if (mode == "layout" && argc == 7) return layout(argv + 2);
  std::fprintf(
      stderr,
      "usage: compare_tables table WINE.wav WINE.log STANDIN.wav STANDIN.log\n"
      "       compare_tables scene WINE.wav STANDIN.wav LABEL...\n"
      "       compare_tables layout quad|5.1|7.1 STEREO.wav STEREO.log LAYOUT.wav LAYOUT.log\n");
  return 2;
}
