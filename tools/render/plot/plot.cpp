// The PNG beside the WAV, read from the top: the level of every channel over time with
// the clips and the end-of-sample callbacks, a lane per voice on the same time axis,
// the paths (from above, near the listener when one path is much wider, and from the
// side) beside the figures, and every voice listed. Every text goes through one place
// that measures it, so that texts neither cover each other nor leave the sheet.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "tools/render/engine/facing.h"
#include "tools/render/plot/plot.h"
#include "tools/render/plot/png_output.h"
#include "tools/render/plot/sheet_memory.h"
#include "tools/render/scene/scene.h"

namespace render {
namespace {
constexpr int kWidth = 1280;
constexpr double kFloorDb = -60;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLeft = 20, kRight = kWidth - 24;  // the sheet's margins
constexpr double kAxisX = 170;                      // where the time axis starts
constexpr size_t kMaxLanes = 128;                   // one lane each up to this many voices
constexpr double kLanesRoom = 600;                  // the lanes' height, when thin
constexpr double kThinnestLane = 5;
constexpr double kLaneLabel = 11;  // rows a lane's label takes
static_assert(kVoicesOnSheet == kMaxLanes, "the main sheet lists every voice it gives a lane");
constexpr int kListColumns = 4;
constexpr double kListRow = 14;
constexpr int kStripRows = 1024;  // the voice sheet is drawn and written in strips
constexpr double kView = 250;     // a path view's square, when there are three

struct Colour {
  double r, g, b;
};
const Colour kPalette[] = {{0.85, 0.33, 0.10}, {0.00, 0.45, 0.74}, {0.47, 0.67, 0.19},
                           {0.49, 0.18, 0.56}, {0.80, 0.60, 0.05}, {0.20, 0.65, 0.80},
                           {0.64, 0.08, 0.18}, {0.40, 0.40, 0.40}, {0.90, 0.40, 0.65},
                           {0.10, 0.50, 0.45}};
const Colour kChannelColours[] = {{0.10, 0.35, 0.85}, {0.85, 0.15, 0.15}, {0.10, 0.60, 0.30},
                                  {0.55, 0.35, 0.05}, {0.55, 0.20, 0.70}, {0.95, 0.55, 0.05},
                                  {0.20, 0.65, 0.75}, {0.45, 0.45, 0.45}};
const Colour kInk{0.1, 0.1, 0.1}, kGrey{0.4, 0.4, 0.4}, kGrid{0.86, 0.86, 0.86},
    kPanel{0.975, 0.975, 0.975}, kClip{0.85, 0.05, 0.05}, kCallback{0.1, 0.55, 0.2};
Colour palette(size_t i) { return kPalette[i % (sizeof kPalette / sizeof kPalette[0])]; }
Colour channel_colour(size_t c) { return kChannelColours[c % 8]; }

void colour(cairo_t* cr, Colour c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// The font: a sans-serif face read straight from its file, which spares the font
// configuration's start-up (as costly as the rest of the plot); the configured
// sans-serif where none of the usual files is there.
cairo_font_face_t* plot_font() {
  static cairo_font_face_t* face = [] {
    static const char* const files[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    };
    static FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return static_cast<cairo_font_face_t*>(nullptr);
    for (const char* f : files) {
      FT_Face ft = nullptr;
      // Unhinted: the hinting interpreter cost more than all the rest of the text.
      if (FT_New_Face(library, f, 0, &ft) == 0)
        return cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_NO_HINTING);
    }
    return static_cast<cairo_font_face_t*>(nullptr);
  }();
  return face;
}

void set_font(cairo_t* cr) {
  if (cairo_font_face_t* f = plot_font())
    cairo_set_font_face(cr, f);
  else
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  // Outlines as drawn, at fractional widths: the widths measured are the widths drawn.
  static cairo_font_options_t* const options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    return o;
  }();
  cairo_set_font_options(cr, options);
}

// A drawing surface and what was drawn on it. `top` is the sheet's row of the
// surface's first row, for sheets drawn in strips.
struct Canvas {
  cairo_t* cr = nullptr;
  PlotSheet* sheet = nullptr;
  double top = 0;
  // Each text is measured once however often it is placed, cut or aligned.
  std::map<std::pair<double, std::string>, double> widths;
};

// A canvas to measure texts on before the sheet they go on is made.
struct Measuring {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surface);
  Canvas canvas{cr, nullptr, 0, {}};
  Measuring() { set_font(cr); }
  ~Measuring() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Measuring(const Measuring&) = delete;
  Measuring& operator=(const Measuring&) = delete;
};

// `s` with every byte that starts no well-formed UTF-8 character made a '?': cairo
// refuses such text, and draws nothing more on that sheet once it has.
std::string drawable(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      ok = (cb & 0xc0) == 0x80;
      cp = cp << 6 | (cb & 0x3f);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= least[n] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

double text_width(Canvas& c, const std::string& s, double size) {
  const auto [at, added] = c.widths.try_emplace({size, s}, 0.0);
  if (added) {
    cairo_set_font_size(c.cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(c.cr, drawable(s).c_str(), &e);
    at->second = e.x_advance;
  }
  return at->second;
}
// The box of `s` written at (x, baseline).
PlotBox text_box(Canvas& c, double x, double baseline, const std::string& s, double size) {
  cairo_set_font_size(c.cr, size);
  cairo_font_extents_t f;
  cairo_font_extents(c.cr, &f);
  return {x, baseline - f.ascent, text_width(c, s, size), f.ascent + f.descent};
}
void put(Canvas& c, double x, double baseline, const std::string& text, double size, Colour k) {
  if (text.empty()) return;
  const std::string s = drawable(text);
  const PlotBox b = text_box(c, x, baseline, s, size);
  colour(c.cr, k);
  cairo_move_to(c.cr, x, baseline - c.top);
  cairo_show_text(c.cr, s.c_str());
  if (c.sheet != nullptr) c.sheet->texts.emplace_back(s, b);
}
void put_right(Canvas& c, double right, double baseline, const std::string& s, double size,
               Colour k) {
  put(c, right - text_width(c, s, size), baseline, s, size, k);
}
void panel(Canvas& c, const std::string& name, const PlotBox& b) {
  colour(c.cr, kPanel);
  cairo_rectangle(c.cr, b.x, b.y - c.top, b.w, b.h);
  cairo_fill(c.cr);
  if (c.sheet != nullptr) c.sheet->panels.emplace_back(name, b);
}
// `s` cut with an ellipsis to fit `width`, between whole characters: the longest
// such start that fits, found by halving.
std::string fitted(Canvas& c, const std::string& text, double width, double size) {
  std::string s = drawable(text);
  if (text_width(c, s, size) <= width) return s;
  std::vector<size_t> ends;  // where each character ends
  for (size_t i = 1; i <= s.size(); ++i)
    if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) ends.push_back(i);
  size_t lo = 0, hi = ends.size();  // characters: lo fit (or none), hi do not
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (text_width(c, s.substr(0, ends[mid - 1]) + "...", size) <= width)
      lo = mid;
    else
      hi = mid;
  }
  return lo == 0 ? std::string() : s.substr(0, ends[lo - 1]) + "...";
}
bool overlaps(const PlotBox& a, const PlotBox& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
bool inside(const PlotBox& a, const PlotBox& area) {
  return a.x >= area.x && a.y >= area.y && a.x + a.w <= area.x + area.w &&
         a.y + a.h <= area.y + area.h;
}

// The boxes already on a view, each kept in the cells of a grid that it covers, so
// that a new box is tested against its neighbours only, however many there are.
class Taken {
 public:
  explicit Taken(const PlotBox& area)
      : x0_(area.x),
        y0_(area.y),
        columns_(cells(area.w)),
        rows_(cells(area.h)),
        cells_(columns_ * rows_) {}
  void add(const PlotBox& b) {
    const auto i = static_cast<uint32_t>(boxes_.size());
    boxes_.push_back(b);
    const Range r = range(b);
    for (size_t y = r.y0; y <= r.y1; ++y)
      for (size_t x = r.x0; x <= r.x1; ++x) cells_[y * columns_ + x].push_back(i);
  }
  bool hits(const PlotBox& b) const {
    const Range r = range(b);
    for (size_t y = r.y0; y <= r.y1; ++y)
      for (size_t x = r.x0; x <= r.x1; ++x)
        for (uint32_t i : cells_[y * columns_ + x])
          if (overlaps(b, boxes_[i])) return true;
    return false;
  }

 private:
  static constexpr double kCell = 16;
  struct Range {
    size_t x0, x1, y0, y1;
  };
  static size_t cells(double length) {
    return length > kCell ? static_cast<size_t>(std::min(length / kCell, 4096.0)) + 1 : 1;
  }
  // The cell holding `v` along an axis of `n` cells; what lies beyond the grid goes to
  // its edge, so boxes that overlap always share a cell.
  static size_t cell(double v, size_t n) {
    return v > 0 ? (v < double(n) ? static_cast<size_t>(v) : n - 1) : 0;
  }
  Range range(const PlotBox& b) const {
    return {cell((b.x - x0_) / kCell, columns_), cell((b.x + b.w - x0_) / kCell, columns_),
            cell((b.y - y0_) / kCell, rows_), cell((b.y + b.h - y0_) / kCell, rows_)};
  }
  double x0_, y0_;
  size_t columns_, rows_;
  std::vector<PlotBox> boxes_;
  std::vector<std::vector<uint32_t>> cells_;
};

// A label of a point on a view, as placed: drawn once every label has its place, after
// every leader line, so that no line crosses a label.
struct Label {
  std::string text;
  double size;
  PlotBox box;
  double baseline;
  Colour k;
  double ax, ay;  // the point labelled
  bool leader;    // far enough off for a thin line back to the point
};

// Finds room for `s` near (ax, ay) inside `area`, clear of every box in `taken`; false
// when there is none.
bool place(Canvas& c, double ax, double ay, const std::string& s, double size, const PlotBox& area,
           Taken& taken, Colour k, std::vector<Label>& labels) {
  const PlotBox b0 = text_box(c, 0, 0, s, size);
  for (double r = 7; r <= 90; r += r < 20 ? 4 : 8) {
    for (int i = 0; i < 16; ++i) {
      const double a = -kPi / 4 + i * kPi / 8 * (i % 2 ? -1 : 1) * 0.5 + (i % 2) * kPi;
      const double dx = r * std::cos(a), dy = r * std::sin(a);
      // The text's nearer corner goes to the point found, so it never covers the anchor.
      const double x = dx >= 0 ? ax + dx : ax + dx - b0.w;
      const double top = dy >= 0 ? ay + dy : ay + dy - b0.h;
      const PlotBox b{x, top, b0.w, b0.h};
      if (!inside(b, area) || taken.hits(b)) continue;
      labels.push_back({s, size, b, b.y - b0.y, k, ax, ay, r > 12});
      taken.add(b);
      return true;
    }
  }
  return false;
}

// The labels placed: their leader lines, then each on a pale ground that keeps it
// readable over the paths.
void draw_labels(Canvas& c, const std::vector<Label>& labels) {
  cairo_set_line_width(c.cr, 0.7);
  for (const Label& l : labels) {
    if (!l.leader) continue;
    colour(c.cr, l.k, 0.6);
    cairo_move_to(c.cr, l.ax, l.ay - c.top);
    cairo_line_to(c.cr, std::clamp(l.ax, l.box.x, l.box.x + l.box.w),
                  std::clamp(l.ay, l.box.y, l.box.y + l.box.h) - c.top);
    cairo_stroke(c.cr);
  }
  colour(c.cr, kPanel, 0.8);
  for (const Label& l : labels) cairo_rectangle(c.cr, l.box.x, l.box.y - c.top, l.box.w, l.box.h);
  cairo_fill(c.cr);
  for (const Label& l : labels) put(c, l.box.x, l.baseline, l.text, l.size, l.k);
}

double db(double v) { return v > 0 ? std::max(kFloorDb, 20 * std::log10(v)) : kFloorDb; }
std::string db_label(double v) {
  if (!(v > 0)) return "-inf dBFS";
  char s[32];
  std::snprintf(s, sizeof s, "%.1f dBFS", 20 * std::log10(v));
  return s;
}
std::string number(double v) {
  char s[32];
  std::snprintf(s, sizeof s, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
  return s;
}
// A step of 1, 2 or 5 times a power of ten giving about `n` steps over `span`.
double nice_step(double span, double n) {
  const double raw = std::max(span, 1e-9) / n;
  const double mag = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

std::vector<std::string> channel_names(uint32_t channels) {
  if (channels == 2) return {"left", "right"};
  if (channels == 4) return {"front left", "front right", "rear left", "rear right"};
  if (channels == 6)
    return {"front left", "front right", "centre", "LFE", "side left", "side right"};
  if (channels == 8)
    return {"front left", "front right", "centre",    "LFE",
            "back left",  "back right",  "side left", "side right"};
  std::vector<std::string> n;
  for (uint32_t c = 0; c < channels; ++c) n.push_back("channel " + std::to_string(c));
  return n;
}
}  // namespace

// A step between time labels that gives at most about 12 of them.
double plot_time_step(double total) {
  static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,   2,    5,    10,
                                 15,   30,   60,   120, 300, 600, 900, 1800, 3600, 7200};
  for (double s : steps)
    if (total / s <= 12) return s;
  return 14400;
}

namespace {
std::string time_label(double t, double step) {
  char s[32];
  if (step >= 60)
    std::snprintf(s, sizeof s, "%d:%02d", int(t) / 60, int(t) % 60);
  else if (step >= 1)
    std::snprintf(s, sizeof s, "%.0f s", t);
  else if (step >= 0.1)
    std::snprintf(s, sizeof s, "%.1f s", t);
  else
    std::snprintf(s, sizeof s, "%.2f s", t);
  return s;
}

// The time axis shared by the levels and the lanes: seconds of the session from
// `origin` (0 but for a part of it) for `total` seconds.
struct TimeAxis {
  double x0 = kAxisX, x1 = kRight, total = 1, origin = 0;
  double x(double t) const { return x0 + (x1 - x0) * (t - origin) / total; }
  double end() const { return origin + total; }
  double step() const { return plot_time_step(total); }
  // The grid's times: the multiples of the step shown.
  std::vector<double> ticks() const {
    std::vector<double> t;
    // + 0.0: a first tick at -0 is written 0.
    for (double k = std::ceil(origin / step() - 1e-9) + 0.0; k * step() <= end() + 1e-9; ++k)
      t.push_back(k * step());
    return t;
  }
};

void time_grid(Canvas& c, const TimeAxis& ta, double y0, double y1) {
  colour(c.cr, kGrid);
  cairo_set_line_width(c.cr, 1);
  for (const double t : ta.ticks()) {
    const double x = std::round(ta.x(t)) + 0.5;
    cairo_move_to(c.cr, x, y0 - c.top);
    cairo_line_to(c.cr, x, y1 - c.top);
  }
  cairo_stroke(c.cr);
}
void time_labels(Canvas& c, const TimeAxis& ta, double baseline) {
  double last_right = -1e9;
  for (const double t : ta.ticks()) {
    const std::string s = time_label(t, ta.step());
    const double w = text_width(c, s, 10);
    const double x = std::clamp(ta.x(t) - w / 2, ta.x0, kWidth - 4 - w);
    if (x < last_right + 6) continue;
    put(c, x, baseline, s, 10, kGrey);
    last_right = x + w;
  }
}

// The level axis: from the floor to the mix's peak (at least full scale).
struct LevelAxis {
  double top_db = 0;
  double y(double d, double y0, double h) const {
    return y0 + h * (top_db - std::clamp(d, kFloorDb, top_db)) / (top_db - kFloorDb);
  }
};

// One panel of levels: the channels `chans` drawn over each other, peak as a shade
// and RMS as a line, the loudest window in each pixel column.
void level_panel(Canvas& c, const Levels& l, const TimeAxis& ta, const LevelAxis& la,
                 const std::vector<uint32_t>& chans, const std::string& name, const PlotBox& b,
                 bool name_inside) {
  panel(c, name, b);
  const double step_db = b.h > 150 ? 10 : 30;
  colour(c.cr, kGrid);
  cairo_set_line_width(c.cr, 1);
  std::vector<double> ticks{la.top_db};
  for (double d = 0; d >= kFloorDb; d -= step_db) ticks.push_back(d);
  double last_y = -1e9;
  for (double d : ticks) {
    const double y = la.y(d, b.y, b.h);
    if (std::fabs(y - last_y) < 12) continue;
    last_y = y;
    colour(c.cr, kGrid);
    cairo_move_to(c.cr, b.x, std::round(y) + 0.5 - c.top);
    cairo_line_to(c.cr, b.x + b.w, std::round(y) + 0.5 - c.top);
    cairo_stroke(c.cr);
    char s[32];
    std::snprintf(s, sizeof s, "%s%s dB", d > 0 ? "+" : "", number(d).c_str());
    const double baseline = std::clamp(y + 4, b.y + 10, b.y + b.h - 3);
    put_right(c, b.x - 6, baseline, s, 10, kGrey);
  }
  if (la.top_db > 0) {
    // Full scale, above which the samples were clipped.
    const double y = la.y(0, b.y, b.h);
    colour(c.cr, kClip, 0.7);
    const double dash[] = {4, 3};
    cairo_set_dash(c.cr, dash, 2, 0);
    cairo_move_to(c.cr, b.x, y - c.top);
    cairo_line_to(c.cr, b.x + b.w, y - c.top);
    cairo_stroke(c.cr);
    cairo_set_dash(c.cr, nullptr, 0, 0);
  }
  time_grid(c, ta, b.y, b.y + b.h);
  const auto columns = static_cast<size_t>(std::max(1.0, b.w));
  bool all_silent = true;
  for (uint32_t ch : chans) {
    if (ch >= l.windows.size() || l.windows[ch].empty()) continue;
    const std::vector<float>& rms = l.windows[ch];
    const std::vector<float>* peaks = ch < l.window_peaks.size() ? &l.window_peaks[ch] : nullptr;
    // Each column takes the loudest of the windows it spans, or the one it lies in.
    std::vector<float> col_rms(columns, -1), col_peak(columns, -1);
    const double per_column = ta.total / l.window_s / double(columns);
    for (size_t x = 0; x < columns; ++x) {
      const auto i0 = static_cast<size_t>(double(x) * per_column);
      const size_t i1 = std::max(i0 + 1, static_cast<size_t>(double(x + 1) * per_column));
      for (size_t i = i0; i < i1 && i < rms.size(); ++i) {
        col_rms[x] = std::max(col_rms[x], rms[i]);
        if (peaks != nullptr && i < peaks->size()) col_peak[x] = std::max(col_peak[x], (*peaks)[i]);
      }
    }
    const bool silent = ch >= l.peak.size() || !(l.peak[ch] > 0);
    all_silent = all_silent && silent;
    if (silent) continue;
    const Colour k = channel_colour(ch);
    colour(c.cr, k, chans.size() > 1 ? 0.18 : 0.25);
    cairo_move_to(c.cr, b.x, b.y + b.h - c.top);
    for (size_t x = 0; x < columns; ++x) {
      const double y = col_peak[x] > 0 ? la.y(db(col_peak[x]), b.y, b.h) : b.y + b.h;
      cairo_line_to(c.cr, b.x + double(x), y - c.top);
      cairo_line_to(c.cr, b.x + double(x + 1), y - c.top);
    }
    cairo_line_to(c.cr, b.x + double(columns), b.y + b.h - c.top);
    cairo_close_path(c.cr);
    cairo_fill(c.cr);
    colour(c.cr, k);
    cairo_set_line_width(c.cr, chans.size() > 1 ? 1.3 : 1.1);
    bool drawing = false;
    for (size_t x = 0; x < columns; ++x) {
      if (col_rms[x] < 0) continue;
      const double y = la.y(db(col_rms[x]), b.y, b.h);
      if (!drawing)
        cairo_move_to(c.cr, b.x + double(x), y - c.top);
      else
        cairo_line_to(c.cr, b.x + double(x), y - c.top);
      drawing = true;
    }
    cairo_stroke(c.cr);
  }
  if (name_inside) put(c, b.x + 6, b.y + 13, name + (all_silent ? ": silent" : ""), 11, kInk);
  if (all_silent) {
    const std::string s = "silent throughout";
    put(c, b.x + b.w / 2 - text_width(c, s, 12) / 2, b.y + b.h / 2 + 4, s, 12, kGrey);
  }
}

// What the level panels show: the RMS of each window, or where a pixel column spans
// several windows, the loudest of them, and the peak.
std::string level_heading(double window_s, double column_s) {
  const auto seconds = [](double t) {
    char s[32];
    if (t < 1)
      std::snprintf(s, sizeof s, "%.0f ms", t * 1000);
    else
      std::snprintf(s, sizeof s, t < 10 ? "%.1f s" : "%.0f s", t);
    return std::string(s);
  };
  const std::string window = seconds(window_s);
  if (column_s <= window_s * 1.05 || seconds(column_s) == window)
    return "Level (dBFS): RMS per " + window + " as a line, peak as a shade";
  return "Level (dBFS): RMS per " + window + ", the loudest in each " + seconds(column_s) +
         ", as a line; peak as a shade";
}

// Callbacks above the levels: a tick each down to `tick_to`, and a label per group of
// ticks too close for labels of their own.
void callbacks_row(Canvas& c, const std::vector<CallbackSeen>& callbacks, const TimeAxis& ta,
                   double y, double tick_to) {
  put_right(c, ta.x0 - 8, y, "callbacks", 10, kCallback);
  std::vector<std::pair<double, std::string>> marks;
  for (const CallbackSeen& cb : callbacks) marks.emplace_back(cb.t_s, cb.name);
  std::sort(marks.begin(), marks.end());
  colour(c.cr, kCallback, 0.6);
  cairo_set_line_width(c.cr, 1);
  for (const auto& m : marks) {
    const double x = std::round(ta.x(std::min(m.first, ta.end()))) + 0.5;
    cairo_move_to(c.cr, x, y + 3 - c.top);
    cairo_line_to(c.cr, x, tick_to - c.top);
  }
  cairo_stroke(c.cr);
  if (marks.empty()) put(c, ta.x0 + 4, y, "none", 10, kGrey);
  double last_right = ta.x0 - 10;
  for (size_t i = 0; i < marks.size();) {
    const double x = ta.x(std::min(marks[i].first, ta.end()));
    size_t j = i + 1;
    while (j < marks.size() && ta.x(std::min(marks[j].first, ta.end())) - x < 70) ++j;
    bool one_name = true;
    for (size_t k = i + 1; k < j; ++k) one_name = one_name && marks[k].second == marks[i].second;
    std::string s = j - i == 1 ? marks[i].second
                    : one_name ? marks[i].second + " x" + std::to_string(j - i)
                               : std::to_string(j - i) + " callbacks";
    s = fitted(c, s, 140, 10);
    const double w = text_width(c, s, 10);
    const double lx = std::clamp(x - 3, last_right + 6, kWidth - 4 - w);
    if (lx + w <= kWidth - 4 && lx >= last_right + 6) {
      put(c, lx, y, s, 10, kCallback);
      last_right = lx + w;
    }
    i = j;
  }
}

// The clips along the time axis: a red mark where any channel reached full scale.
void clips_row(Canvas& c, const Levels& l, const TimeAxis& ta, double y, double h) {
  put_right(c, ta.x0 - 8, y + h - 1, "clips", 10, kClip);
  const uint64_t total = clipped_total(l);
  if (total == 0) {
    put(c, ta.x0 + 4, y + h - 1, "none", 10, kGrey);
    return;
  }
  colour(c.cr, kClip);
  double last = -1;
  for (const std::vector<float>& peaks : l.window_peaks)
    for (size_t i = 0; i < peaks.size(); ++i) {
      if (peaks[i] < 1.0f) continue;
      const double x = std::floor(ta.x(std::min(ta.origin + i * l.window_s, ta.end())));
      if (x == last) continue;
      cairo_rectangle(c.cr, x, y - c.top, std::max(1.0, ta.x(l.window_s) - ta.x0), h);
      last = x;
    }
  cairo_fill(c.cr);
}

// What a voice is set to over time: its volume with the distance law, in dB (the
// floor where it is muted beyond its maximum distance).
double set_level_db(const Scene& scene, const Voice& v, double t) {
  const double volume = std::clamp(track_at(v.volume, t - v.path.start_s) / 127.0, 0.0, 1.0);
  const Vec p = position_at(v.path, t), e = position_at(scene.listener.path, t);
  const double d = std::hypot(p.x - e.x, p.y - e.y, p.z - e.z);
  if (d > v.max_distance) return kFloorDb;
  const double gain = d <= v.min_distance ? 1 : v.min_distance / d;
  return db(volume * gain);
}

// [start, end) of each voice within what is shown, from `from_s` to `shown_s`, as the
// session played it.
std::vector<std::pair<double, double>> spans(const SessionRecord& r, double from_s,
                                             double shown_s) {
  std::vector<std::pair<double, double>> s;
  for (size_t i = 0; i < r.told.voices.size(); ++i) {
    const Played p = i < r.played.size() ? r.played[i] : Played{};
    const double start =
        std::clamp(p.heard() ? p.from_s : r.told.voices[i].path.start_s, from_s, shown_s);
    s.emplace_back(start, p.heard() ? std::clamp(p.to_s, start, shown_s) : start);
  }
  return s;
}

// Lanes: one a voice, or with very many voices, rows that voices share when they
// never play at once.
struct Lanes {
  std::vector<size_t> row;  // per voice
  size_t rows = 0;
  bool shared = false;
  double height = 16;
  size_t named_every = 1;  // a lane each: lanes too thin for a label each name every few
};
Lanes lay_out_lanes(const std::vector<std::pair<double, double>>& span) {
  Lanes lanes;
  const size_t n = span.size();
  lanes.row.resize(n);
  if (n <= kMaxLanes) {
    for (size_t i = 0; i < n; ++i) lanes.row[i] = i;
    lanes.rows = n;
    lanes.height = n <= 24   ? 16
                   : n <= 48 ? 12
                             : std::max(kThinnestLane, std::floor(kLanesRoom / double(n)));
    lanes.named_every = static_cast<size_t>(std::ceil(kLaneLabel / lanes.height));
    return lanes;
  }
  lanes.shared = true;
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return span[a].first < span[b].first; });
  std::vector<double> free_from;  // per row: when its last voice ends
  for (size_t i : order) {
    size_t r = 0;
    while (r < free_from.size() && free_from[r] > span[i].first + 1e-9) ++r;
    if (r == free_from.size()) {
      if (r >= 32)
        r = 31;  // more at once than a render takes: the last row holds them
      else
        free_from.push_back(0);
    }
    free_from[r] = std::max(free_from[r], span[i].second);
    lanes.row[i] = r;
  }
  lanes.rows = free_from.size();
  lanes.height = 16;
  return lanes;
}

void draw_lanes(Canvas& c, const Scene& scene, const TimeAxis& ta, const Lanes& lanes,
                const std::vector<std::pair<double, double>>& span, double y0) {
  const double h = lanes.height;
  const PlotBox area{ta.x0, y0, ta.x1 - ta.x0, h * double(lanes.rows)};
  panel(c, "voices", area);
  for (size_t r = 1; r < lanes.rows; r += 2) {
    colour(c.cr, {0.93, 0.93, 0.95});
    cairo_rectangle(c.cr, area.x, y0 + h * double(r) - c.top, area.w, h);
    cairo_fill(c.cr);
  }
  time_grid(c, ta, area.y, area.y + area.h);
  const double font = h >= 16 ? 11 : 9;
  for (size_t i = 0; i < scene.voices.size(); ++i) {
    const Voice& v = scene.voices[i];
    const double top = y0 + h * double(lanes.row[i]);
    const double xa = ta.x(span[i].first), xb = std::max(ta.x(span[i].second), xa + 1);
    // A voice left out (solo, mute) plays silence: greyed, its level the one it is set to.
    const Colour k = v.silent ? Colour{0.65, 0.65, 0.65} : palette(i);
    if (c.sheet != nullptr)
      c.sheet->panels.emplace_back("lane " + std::to_string(i + 1), PlotBox{xa, top, xb - xa, h});
    colour(c.cr, k, 0.22);
    cairo_rectangle(c.cr, xa, top + 1 - c.top, xb - xa, h - 2);
    cairo_fill(c.cr);
    // The set level as the bar's height in each pixel column.
    colour(c.cr, k, 0.85);
    const double floor_y = top + h - 1 - c.top;
    // A voice standing still, at one volume, for a listener standing still: one level.
    const bool steady =
        v.path.kind == Path::fixed && !v.volume.varies() && scene.listener.path.kind == Path::fixed;
    cairo_move_to(c.cr, xa, floor_y);
    for (double x = xa; x < xb; x = steady ? xb : std::floor(x) + 1) {
      const double t =
          span[i].first + (x + 0.5 - xa) / (xb - xa) * (span[i].second - span[i].first);
      const double level = std::max(0.0, (set_level_db(scene, v, t) - kFloorDb) / -kFloorDb);
      cairo_line_to(c.cr, x, floor_y - (h - 3) * level);
      cairo_line_to(c.cr, steady ? xb : std::min(xb, std::floor(x) + 1), floor_y - (h - 3) * level);
    }
    cairo_line_to(c.cr, xb, floor_y);
    cairo_close_path(c.cr);
    cairo_fill(c.cr);
    const std::string number_name = std::to_string(i + 1) + " " + v.name;
    if (!lanes.shared) {
      if (i % lanes.named_every != 0) continue;
      // A thin lane's label stands on the middle of its lane.
      const PlotBox em = text_box(c, 0, 0, "", font);
      const double baseline = h >= 12 ? top + h - 3 : top + h / 2 - (em.y + em.h / 2);
      put_right(c, ta.x0 - 8, baseline, fitted(c, number_name, ta.x0 - 8 - kLeft, font), font, k);
    } else if (xb - xa > 30) {
      const std::string s = fitted(c, number_name, xb - xa - 4, 9);
      if (!s.empty()) put(c, xa + 2, top + 10, s, 9, kInk);
    }
  }
}

// The way a listener who turns faces over time: its heading, degrees to the right of
// ahead, from -180 (behind, by the left) to 180 (behind, by the right).
constexpr double kHeadingH = 60;
void draw_heading(Canvas& c, const Scene& scene, const TimeAxis& ta, double y0) {
  const PlotBox area{ta.x0, y0, ta.x1 - ta.x0, kHeadingH};
  panel(c, "listener heading", area);
  time_grid(c, ta, area.y, area.y + area.h);
  const auto y = [&](double deg) { return y0 + kHeadingH / 2 - deg / 180 * (kHeadingH / 2 - 2); };
  cairo_set_line_width(c.cr, 1);
  for (const double deg : {-90.0, 0.0, 90.0}) {
    colour(c.cr, deg == 0 ? Colour{0.7, 0.7, 0.7} : kGrid);
    cairo_move_to(c.cr, area.x, std::round(y(deg)) + 0.5 - c.top);
    cairo_line_to(c.cr, area.x + area.w, std::round(y(deg)) + 0.5 - c.top);
    cairo_stroke(c.cr);
  }
  for (const auto& [deg, label] :
       {std::pair<double, const char*>{90, "90 right"}, {0, "0 ahead"}, {-90, "90 left"}})
    put_right(c, ta.x0 - 8, y(deg) + 3.5, label, 9, kGrey);
  put_right(c, ta.x0 - 62, y(0) + 3.5, "listener", 11, kInk);
  // A pixel a point; no line across a wrap from one side of behind to the other.
  colour(c.cr, kInk);
  cairo_set_line_width(c.cr, 1.5);
  double last = NAN;
  for (double x = area.x; x <= area.x + area.w; x += 1) {
    const double t = ta.origin + (x - ta.x0) / (ta.x1 - ta.x0) * ta.total;
    const double deg = heading_deg(listener_facing(scene, t).front);
    if (std::isnan(last) || std::fabs(deg - last) > 90)
      cairo_move_to(c.cr, x, y(deg) - c.top);
    else
      cairo_line_to(c.cr, x, y(deg) - c.top);
    last = deg;
  }
  cairo_stroke(c.cr);
}

// A trace of a voice's path while it plays, with the times of its points.
struct Trace {
  std::vector<Vec> at;
  std::vector<double> t;
  double mark_step = 0;  // seconds between the dots along it; 0 when it stands still
};
Trace trace(const Path& p, double from, double to) {
  Trace tr;
  if (p.kind == Path::fixed || to <= from) {
    tr.at = {position_at(p, from)};
    tr.t = {from};
    return tr;
  }
  // An orbit repeats itself: one turn is its whole trace.
  const double until = p.kind == Path::orbit ? std::min(to, from + p.period_s) : to;
  const int n = p.kind == Path::line ? 16 : 240;
  for (int i = 0; i <= n; ++i) {
    const double t = from + (until - from) * i / n;
    tr.at.push_back(position_at(p, t));
    tr.t.push_back(t);
  }
  tr.mark_step = plot_time_step(until - from);
  return tr;
}

// A view of the paths: `h` and `v` pick the coordinates across and up.
struct View {
  std::string name, across, up;
  double Vec::*h, Vec::*v;
  double h0, h1, v0, v1;  // the range shown
  PlotBox box;
  double x(const Vec& p) const { return box.x + (p.*h - h0) / (h1 - h0) * box.w; }
  double y(const Vec& p) const { return box.y + box.h - (p.*v - v0) / (v1 - v0) * box.h; }
  bool holds(const Vec& p) const { return p.*h >= h0 && p.*h <= h1 && p.*v >= v0 && p.*v <= v1; }
};

void view_axes(Canvas& c, const View& w) {
  panel(c, w.name, w.box);
  put(c, w.box.x, w.box.y - 7, w.name, 12, kInk);
  cairo_set_line_width(c.cr, 1);
  const double hs = nice_step(w.h1 - w.h0, 5), vs = nice_step(w.v1 - w.v0, 5);
  double last_right = -1e9;
  for (double t = std::ceil(w.h0 / hs) * hs; t <= w.h1 + 1e-9; t += hs) {
    Vec p;
    p.*w.h = t;
    const double x = std::round(w.x(p)) + 0.5;
    colour(c.cr, std::fabs(t) < hs / 2 ? Colour{0.7, 0.7, 0.7} : kGrid);
    cairo_move_to(c.cr, x, w.box.y - c.top);
    cairo_line_to(c.cr, x, w.box.y + w.box.h - c.top);
    cairo_stroke(c.cr);
    const std::string s = number(t);
    const double tw = text_width(c, s, 10);
    const double lx = std::clamp(x - tw / 2, w.box.x - 20, w.box.x + w.box.w + 20 - tw);
    if (lx > last_right + 5) {
      put(c, lx, w.box.y + w.box.h + 13, s, 10, kGrey);
      last_right = lx + tw;
    }
  }
  double last_y = 1e9;
  for (double t = std::ceil(w.v0 / vs) * vs; t <= w.v1 + 1e-9; t += vs) {
    Vec p;
    p.*w.v = t;
    const double y = std::round(w.y(p)) + 0.5;
    colour(c.cr, std::fabs(t) < vs / 2 ? Colour{0.7, 0.7, 0.7} : kGrid);
    cairo_move_to(c.cr, w.box.x, y - c.top);
    cairo_line_to(c.cr, w.box.x + w.box.w, y - c.top);
    cairo_stroke(c.cr);
    const double baseline = std::clamp(y + 4, w.box.y + 8, w.box.y + w.box.h + 3);
    if (last_y - baseline > 12) {
      put_right(c, w.box.x - 5, baseline, number(t), 10, kGrey);
      last_y = baseline;
    }
  }
  put(c, w.box.x + w.box.w + 6, w.box.y + w.box.h + 4, w.across, 10, kGrey);
  put_right(c, w.box.x - 5, w.box.y - 7, w.up, 10, kGrey);
}

// Draws the paths on a view; labels the sources `label` says to, first come first
// placed, with the voice's number where its name finds no room.
void view_paths(Canvas& c, const Scene& scene, const TimeAxis& ta, const View& w,
                const std::vector<Trace>& traces, const Trace& ear, const std::vector<bool>& label,
                bool show_listener_front) {
  cairo_save(c.cr);
  cairo_rectangle(c.cr, w.box.x, w.box.y - c.top, w.box.w, w.box.h);
  cairo_clip(c.cr);
  auto line = [&](const Trace& tr) {
    for (size_t i = 0; i < tr.at.size(); ++i) {
      if (i == 0)
        cairo_move_to(c.cr, w.x(tr.at[i]), w.y(tr.at[i]) - c.top);
      else
        cairo_line_to(c.cr, w.x(tr.at[i]), w.y(tr.at[i]) - c.top);
    }
    cairo_stroke(c.cr);
  };
  // The listener: its path, where it starts, and which way it faces.
  colour(c.cr, kInk, 0.5);
  cairo_set_line_width(c.cr, 1.5);
  line(ear);
  const Vec e = ear.at.front();
  const double lx = w.x(e), ly = w.y(e);
  colour(c.cr, kInk);
  cairo_arc(c.cr, lx, ly - c.top, 5, 0, 2 * kPi);
  cairo_fill(c.cr);
  if (show_listener_front) {
    // Which way it faces at the start; a listener who turns, faintly every few moments
    // after that, where it is then.
    const auto facing = [&](double t, double length, double width) {
      const Vec f = listener_facing(scene, t).front, at = position_at(scene.listener.path, t);
      const double fh = f.*w.h, fv = f.*w.v, fl = std::hypot(fh, fv);
      if (!(fl > 1e-9)) return;
      const double x = w.x(at), y = w.y(at);
      const double dx = length * fh / fl, dy = -length * fv / fl, a = std::atan2(dy, dx);
      cairo_set_line_width(c.cr, width);
      cairo_move_to(c.cr, x, y - c.top);
      cairo_line_to(c.cr, x + dx, y + dy - c.top);
      cairo_stroke(c.cr);
      const double head = 2.5 * width;
      cairo_move_to(c.cr, x + dx + head * std::cos(a), y + dy + head * std::sin(a) - c.top);
      cairo_line_to(c.cr, x + dx + 1.2 * head * std::cos(a + 2.2),
                    y + dy + 1.2 * head * std::sin(a + 2.2) - c.top);
      cairo_line_to(c.cr, x + dx + 1.2 * head * std::cos(a - 2.2),
                    y + dy + 1.2 * head * std::sin(a - 2.2) - c.top);
      cairo_close_path(c.cr);
      cairo_fill(c.cr);
    };
    if (scene.listener.facing.moves()) {
      colour(c.cr, kInk, 0.35);
      const int marks = 16;
      for (int k = 1; k <= marks; ++k) facing(ta.origin + ta.total * k / marks, 14, 1);
    }
    colour(c.cr, kInk);
    facing(ta.origin, 20, 2);
  }
  // Many paths are drawn thinner and paler, all of them before any source's marks, so
  // that no path hides where another source starts or ends.
  const bool crowd = traces.size() > 16;
  const double arrow = crowd ? 7 : 9;
  cairo_set_line_width(c.cr, crowd ? 1.1 : 1.8);
  for (size_t n = 0; n < traces.size(); ++n) {
    if (traces[n].at.size() == 1) continue;
    colour(c.cr, palette(n), crowd ? 0.55 : 1);
    line(traces[n]);
  }
  std::vector<std::pair<double, double>> anchors;
  for (size_t n = 0; n < traces.size(); ++n) {
    const Trace& tr = traces[n];
    colour(c.cr, palette(n));
    const double sx = w.x(tr.at.front()), sy = w.y(tr.at.front());
    anchors.emplace_back(sx, sy);
    if (tr.at.size() == 1) {
      cairo_rectangle(c.cr, sx - 3.5, sy - 3.5 - c.top, 7, 7);
      cairo_fill(c.cr);
      continue;
    }
    cairo_arc(c.cr, sx, sy - c.top, 3.5, 0, 2 * kPi);
    cairo_fill(c.cr);
    // Dots along the path every `mark_step` seconds; an arrowhead where it ends.
    for (double t = tr.t.front() + tr.mark_step; tr.mark_step > 0 && t < tr.t.back() - 1e-9;
         t += tr.mark_step) {
      const auto it = std::lower_bound(tr.t.begin(), tr.t.end(), t);
      const Vec p = tr.at[size_t(it - tr.t.begin())];
      cairo_arc(c.cr, w.x(p), w.y(p) - c.top, crowd ? 1.5 : 2, 0, 2 * kPi);
      cairo_fill(c.cr);
    }
    const double ex = w.x(tr.at.back()), ey = w.y(tr.at.back());
    const Vec& before = tr.at[tr.at.size() - std::min<size_t>(tr.at.size(), 4)];
    const double a = std::atan2(ey - w.y(before), ex - w.x(before));
    if (std::hypot(ey - w.y(before), ex - w.x(before)) > 0.5) {
      cairo_move_to(c.cr, ex, ey - c.top);
      cairo_line_to(c.cr, ex - arrow * std::cos(a - 0.45), ey - arrow * std::sin(a - 0.45) - c.top);
      cairo_line_to(c.cr, ex - arrow * std::cos(a + 0.45), ey - arrow * std::sin(a + 0.45) - c.top);
      cairo_close_path(c.cr);
      cairo_fill(c.cr);
    }
  }
  cairo_restore(c.cr);
  // Labels clear of every source's mark, the listener's and each other.
  const PlotBox area{w.box.x + 1, w.box.y + 1, w.box.w - 2, w.box.h - 2};
  Taken taken(area);
  taken.add({lx - 6, ly - 6, 12, 12});
  for (size_t n = 0; n < anchors.size(); ++n)
    if (w.holds(traces[n].at.front()))
      taken.add({anchors[n].first - 4, anchors[n].second - 4, 8, 8});
  std::vector<Label> labels;
  if (w.holds(e)) place(c, lx, ly, "listener", 10, area, taken, kInk, labels);
  // Sources that start on the same spot share a label: the first one's name and how
  // many more stand there. The spots are found by a grid of cells as wide as "the
  // same", so each source looks at the few spots round its own.
  constexpr double kSame = 1.5;
  std::vector<size_t> first, more;
  std::unordered_map<uint64_t, std::vector<uint32_t>> spots;  // cell: its labels (in `first`)
  const auto spot_of = [&](double x, double y) {
    return std::pair<int64_t, int64_t>(static_cast<int64_t>(std::floor((x - area.x) / kSame)),
                                       static_cast<int64_t>(std::floor((y - area.y) / kSame)));
  };
  const auto key = [](int64_t x, int64_t y) { return uint64_t(uint32_t(x)) << 32 | uint32_t(y); };
  for (size_t n = 0; n < anchors.size(); ++n) {
    if (!label[n] || !w.holds(traces[n].at.front())) continue;
    const auto [ax, ay] = anchors[n];
    const auto [sx, sy] = spot_of(ax, ay);
    size_t same = first.size();
    for (int64_t y = sy - 1; y <= sy + 1; ++y)
      for (int64_t x = sx - 1; x <= sx + 1; ++x) {
        const auto at = spots.find(key(x, y));
        if (at == spots.end()) continue;
        for (uint32_t g : at->second)
          if (g < same && std::fabs(anchors[first[g]].first - ax) < kSame &&
              std::fabs(anchors[first[g]].second - ay) < kSame)
            same = g;
      }
    if (same < first.size()) {
      ++more[same];
    } else if (first.size() < 300) {  // beyond, a view is a crowd: the list names them
      spots[key(sx, sy)].push_back(static_cast<uint32_t>(first.size()));
      first.push_back(n);
      more.push_back(0);
    }
  }
  size_t missed = 0;
  for (size_t g = 0; g < first.size(); ++g) {
    const size_t n = first[g];
    const auto [ax, ay] = anchors[n];
    const Colour k = palette(n);
    const std::string also = more[g] > 0 ? " +" + std::to_string(more[g]) : "";
    const std::string name = fitted(c, scene.voices[n].name, 110, 10) + also;
    if (!place(c, ax, ay, name, 10, area, taken, k, labels) &&
        !place(c, ax, ay, std::to_string(n + 1) + also, 9, area, taken, k, labels))
      ++missed;
  }
  draw_labels(c, labels);
  if (missed > 0 || first.size() >= 300)
    put(c, w.box.x, w.box.y + w.box.h + 27, "some sources unlabelled: see the list", 9, kGrey);
}

// The figures: a line each, in its colour.
struct Figure {
  std::string text;
  Colour k;
};
constexpr double kFigureRow = 16;

std::vector<Figure> figure_lines(const Levels& l, size_t callbacks) {
  std::vector<Figure> f;
  double peak = 0;
  for (double p : l.peak) peak = std::max(peak, p);
  char line[96];
  std::snprintf(line, sizeof line, "end-of-sample callbacks: %zu", callbacks);
  f.push_back({line, kInk});
  const uint64_t clipped = clipped_total(l);
  if (clipped > 0)
    f.push_back(
        {"clipped samples: " + std::to_string(clipped) + ", peak " + db_label(peak), kClip});
  else
    f.push_back({"no clipped samples, peak " + db_label(peak), kInk});
  if (l.has_loudness && std::isfinite(l.lufs)) {
    std::snprintf(line, sizeof line, "integrated loudness %.1f LUFS", l.lufs);
    f.push_back({line, kInk});
  }
  const std::vector<std::string> names = channel_names(l.channels);
  for (uint32_t ch = 0; ch < l.channels && ch < l.peak.size(); ++ch) {
    const double rms = l.frames ? std::sqrt(l.sum_squares[ch] / double(l.frames)) : 0;
    const Colour k = channel_colour(ch);
    f.push_back({names[ch] + ": " +
                     (l.peak[ch] > 0 ? "peak " + db_label(l.peak[ch]) + ", RMS " + db_label(rms)
                                     : std::string("silent")),
                 k});
    std::string more;
    if (ch < l.clipped.size() && l.clipped[ch] > 0)
      more = std::to_string(l.clipped[ch]) + " samples clipped";
    if (l.has_loudness && ch < l.true_peak_db.size() && std::isfinite(l.true_peak_db[ch])) {
      std::snprintf(line, sizeof line, "%strue peak %.1f dBTP", more.empty() ? "" : ", ",
                    l.true_peak_db[ch]);
      more += line;
    }
    if (!more.empty()) f.push_back({"    " + more, k});
  }
  return f;
}

// Lines wider than `width` broken after a comma, the rest indented on lines of their
// own; cut only where no comma leaves a part that fits.
std::vector<Figure> wrapped(Canvas& c, const std::vector<Figure>& lines, double width,
                            double size) {
  std::vector<Figure> out;
  for (Figure f : lines) {
    while (text_width(c, f.text, size) > width) {
      size_t cut = std::string::npos;
      for (size_t at = f.text.find(", "); at != std::string::npos; at = f.text.find(", ", at + 1))
        if (text_width(c, f.text.substr(0, at + 1), size) <= width) cut = at;
      if (cut == std::string::npos) break;
      out.push_back({f.text.substr(0, cut + 1), f.k});
      f.text = "    " + f.text.substr(f.text.find_first_not_of(' ', cut + 1));
    }
    out.push_back({fitted(c, f.text, width, size), f.k});
  }
  return out;
}

struct Bounds {
  double lo_x = 1e300, hi_x = -1e300, lo_y = 1e300, hi_y = -1e300, lo_z = 1e300, hi_z = -1e300;
  void add(const Vec& p) {
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    lo_z = std::min(lo_z, p.z), hi_z = std::max(hi_z, p.z);
  }
};

// A square range round the middle of [lo_a, hi_a] x [lo_b, hi_b], a little wider.
void square(double lo_a, double hi_a, double lo_b, double hi_b, double least, double* a0,
            double* a1, double* b0, double* b1) {
  const double half =
      std::min(2e6, std::max({least, (hi_a - lo_a) / 2, (hi_b - lo_b) / 2}) * 1.12 + 0.2);
  const double ca = (lo_a + hi_a) / 2, cb = (lo_b + hi_b) / 2;
  *a0 = ca - half, *a1 = ca + half, *b0 = cb - half, *b1 = cb + half;
}

std::string voice_line(const Voice& v, size_t i, const std::pair<double, double>& span,
                       const Trace& tr) {
  char where[128];
  // Rounding residue (3.7e-16 for a zero) reads as the zero it is.
  auto tidy = [](Vec q) {
    for (double* c : {&q.x, &q.y, &q.z})
      if (std::fabs(*c) < 1e-9) *c = 0;
    return q;
  };
  const Vec p = tidy(v.path.at), to = tidy(v.path.to);
  switch (v.path.kind) {
    case Path::fixed: std::snprintf(where, sizeof where, "at %.3g,%.3g,%.3g", p.x, p.y, p.z); break;
    case Path::orbit:
      std::snprintf(where, sizeof where, "orbit r%.3g %.3gs at %.3g,%.3g,%.3g", v.path.radius,
                    v.path.period_s, p.x, p.y, p.z);
      break;
    case Path::line:
      std::snprintf(where, sizeof where, "%.3g,%.3g,%.3g to %.3g,%.3g,%.3g", p.x, p.y, p.z, to.x,
                    to.y, to.z);
      break;
    default: std::snprintf(where, sizeof where, "%zu key frames", v.path.keys.size());
  }
  char dots[32] = "";
  if (tr.mark_step > 0) std::snprintf(dots, sizeof dots, " (dots %gs)", tr.mark_step);
  // A voice of no time within what is shown was not heard in it; one left out (solo,
  // mute) played silence.
  char when[64];
  if (span.second > span.first)
    std::snprintf(when, sizeof when, "%.1f-%.1fs", span.first, span.second);
  else
    std::snprintf(when, sizeof when, "not heard");
  char line[400];
  std::snprintf(line, sizeof line, "%zu %s  %s%s%s  %s%s  %d/%u", i + 1, v.name.c_str(), when,
                v.loops == 0 ? " loop" : "", v.silent ? " (left out)" : "", where, dots, v.bits,
                v.rate);
  return line;
}

// The list of voices: as many columns as their entries fit side by side (at most
// kListColumns), each as wide as its widest entry and the room left shared out
// between them; only an entry wider than a whole row is cut.
struct VoiceList {
  std::vector<std::string> entries;
  std::vector<double> x;  // where each column starts
  size_t rows = 0;        // entries per column
  double height() const { return kListRow * double(rows) + 8; }
};
constexpr double kListMark = 12;  // the colour square and the space after it
constexpr double kListGap = 18;   // between columns

VoiceList lay_out_list(Canvas& c, const Scene& scene,
                       const std::vector<std::pair<double, double>>& span,
                       const std::vector<Trace>& traces) {
  VoiceList list;
  const size_t n = scene.voices.size();
  const double row = kRight - kLeft;
  std::vector<double> width(n);
  for (size_t i = 0; i < n; ++i) {
    list.entries.push_back(
        fitted(c, voice_line(scene.voices[i], i, span[i], traces[i]), row - kListMark, 10));
    width[i] = kListMark + text_width(c, list.entries.back(), 10);
  }
  for (size_t columns = std::min<size_t>(kListColumns, std::max<size_t>(n, 1));; --columns) {
    const size_t rows = (n + columns - 1) / columns;
    std::vector<double> widest(columns, 0);
    for (size_t i = 0; i < n; ++i) widest[i / rows] = std::max(widest[i / rows], width[i]);
    double used = kListGap * double(columns - 1);
    for (double w : widest) used += w;
    if (used <= row || columns == 1) {
      const double spare = columns > 1 ? std::max(0.0, row - used) / double(columns - 1) : 0;
      double x = kLeft;
      for (double w : widest) {
        list.x.push_back(std::round(x));
        x += w + kListGap + spare;
      }
      list.rows = rows;
      return list;
    }
  }
}

// The list's entries from sheet row `y0`; only the rows that fall within
// [c.top, c.top + rows_drawn) are drawn, found from the rows themselves, so that a
// sheet drawn in strips visits only the entries of each strip.
void draw_list(Canvas& c, const VoiceList& list, double y0, double rows_drawn) {
  if (list.rows == 0) return;
  const auto row_at = [&](double y) { return (y - y0) / kListRow; };
  const auto first = static_cast<size_t>(std::max(0.0, std::floor(row_at(c.top - 4)) - 1));
  const auto last = static_cast<size_t>(
      std::clamp(std::ceil(row_at(c.top + rows_drawn + kListRow)), 0.0, double(list.rows)));
  for (size_t r = first; r < last; ++r) {
    const double y = y0 + kListRow * double(r + 1);
    if (y + 4 < c.top || y - kListRow > c.top + rows_drawn) continue;
    for (size_t col = 0; col < list.x.size(); ++col) {
      const size_t i = col * list.rows + r;
      if (i >= list.entries.size()) break;
      const double x = list.x[col];
      colour(c.cr, palette(i));
      cairo_rectangle(c.cr, x, y - 8 - c.top, 8, 8);
      cairo_fill(c.cr);
      put(c, x + kListMark, y, list.entries[i], 10, palette(i));
    }
  }
}

bool write_voices_sheet(const std::string& path, const Scene& scene,
                        const std::vector<std::pair<double, double>>& span,
                        const std::vector<Trace>& traces, std::string* error,
                        std::vector<PlotSheet>* drawn) {
  const double list_top = 50;
  Measuring m;
  const VoiceList list = lay_out_list(m.canvas, scene, span, traces);
  const int height = static_cast<int>(list_top + list.height() + 16);
  const int strip_rows = std::min(height, kStripRows);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, kWidth);
  SheetMemory strip(size_t(stride) * size_t(strip_rows));
  cairo_surface_t* surface = cairo_image_surface_create_for_data(strip.get(), CAIRO_FORMAT_RGB24,
                                                                 kWidth, strip_rows, stride);
  cairo_t* cr = cairo_create(surface);
  set_font(cr);
  PlotSheet sheet{path, kWidth, height, {}, {}};
  Canvas c{cr, drawn != nullptr ? &sheet : nullptr, 0, std::move(m.canvas.widths)};
  PngOut* out = png_open(path, kWidth, height, error);
  bool ok = out != nullptr;
  for (int top = 0; top < height && ok; top += kStripRows) {
    const int rows = std::min(kStripRows, height - top);
    c.top = top;
    colour(cr, {1, 1, 1});
    cairo_paint(cr);
    if (top == 0) {
      char title[96];
      std::snprintf(title, sizeof title, "All %zu voices: number, name, when it plays, where",
                    scene.voices.size());
      put(c, kLeft, 30, title, 15, kInk);
    }
    draw_list(c, list, list_top, rows);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
      *error = "cannot write " + path +
               ": the drawing failed: " + cairo_status_to_string(cairo_status(cr));
      ok = false;
    } else {
      ok = png_rows(out, surface, rows, error);
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  std::string close_error;
  if (out != nullptr && !png_close(out, &close_error) && ok) {
    *error = close_error;
    ok = false;
  }
  if (drawn != nullptr && out != nullptr) drawn->push_back(std::move(sheet));
  return ok;
}
}  // namespace

bool draw_plot(const PlotRequest& r) {
  const std::string& png = r.png;
  const SessionRecord& record = r.record;
  const Scene& scene = record.told;
  const Levels& l = r.levels;
  std::string* error = r.error;
  std::vector<PlotSheet>* drawn = r.drawn;
  const size_t n = scene.voices.size();
  TimeAxis ta;
  ta.origin = record.from_s;
  ta.total = std::max(record.heard_s(), 1e-3);
  const std::vector<std::pair<double, double>> span = spans(record, ta.origin, ta.end());
  const Lanes lanes = lay_out_lanes(span);
  std::vector<Trace> traces;
  Bounds all;
  for (size_t i = 0; i < n; ++i) {
    traces.push_back(trace(scene.voices[i].path, span[i].first, span[i].second));
    for (const Vec& p : traces.back().at) all.add(p);
  }
  const Trace ear = trace(scene.listener.path, ta.origin, ta.end());
  for (const Vec& p : ear.at) all.add(p);

  // Views: from above, near the listener when the widest path dwarfs the sources
  // round it, and from the side.
  double h0, h1, v0, v1;
  square(all.lo_x, all.hi_x, all.lo_z, all.hi_z, 2, &h0, &h1, &v0, &v1);
  std::vector<View> views;
  views.push_back(
      {"From above (m): x right, z ahead", "x", "z", &Vec::x, &Vec::z, h0, h1, v0, v1, {}});
  // Near: the sources whose start is within a fifth of the whole view of the listener.
  const Vec e0 = ear.at.front();
  std::vector<double> near;
  for (const Trace& tr : traces) {
    const Vec& p = tr.at.front();
    const double d = std::max(std::fabs(p.x - e0.x), std::fabs(p.z - e0.z));
    if (d < (h1 - h0) / 10) near.push_back(d);
  }
  std::vector<bool> label_all(n, true), label_far(n, true);
  if (!near.empty()) {
    const double reach = std::max(1.0, *std::max_element(near.begin(), near.end()));
    if (reach * 2.24 < (h1 - h0) / 4) {
      View nv{
          "Near the listener (m): x right, z ahead", "x", "z", &Vec::x, &Vec::z, 0, 0, 0, 0, {}};
      square(e0.x - reach, e0.x + reach, e0.z - reach, e0.z + reach, 1, &nv.h0, &nv.h1, &nv.v0,
             &nv.v1);
      views.push_back(nv);
      for (size_t i = 0; i < n; ++i) label_far[i] = !nv.holds(traces[i].at.front());
    }
  }
  {
    // From behind the listener's start: across and height, the height's own scale.
    const double lo = std::min(all.lo_y, -1.0), hi = std::max(all.hi_y, 1.0);
    const double pad = (hi - lo) * 0.12 + 0.2;
    // Across, as the near view when there is one: the height of the sources round the
    // listener is what a wide path would hide.
    const double a0 = views.size() > 1 ? views[1].h0 : h0, a1 = views.size() > 1 ? views[1].h1 : h1;
    views.push_back({"From behind (m): x right, height y up",
                     "x",
                     "y",
                     &Vec::x,
                     &Vec::y,
                     a0,
                     a1,
                     lo - pad,
                     hi + pad,
                     {}});
  }
  // Two views take the room of three.
  const double view = views.size() == 3 ? kView : 345;

  // The layout, top to bottom.
  const uint32_t channels = l.channels;
  const bool stacked = channels > 2;
  const double level_h = stacked ? 70 : 220, level_gap = stacked ? 8 : 0;
  const size_t level_panels = stacked ? channels : 1;
  const double title_y = 26, levels_title_y = 58, callbacks_y = 76, levels_y = 84;
  const double levels_end = levels_y + double(level_panels) * (level_h + level_gap) - level_gap;
  const double clips_y = levels_end + 4, time1_y = clips_y + 24;
  const double lanes_title_y = time1_y + 26, lanes_y = lanes_title_y + 8;
  const bool turns = scene.listener.facing.moves();
  const double heading_y = lanes_y + lanes.height * double(lanes.rows) + 6;
  const double lanes_end = turns ? heading_y + kHeadingH : heading_y - 6;
  const double time2_y = lanes_end + 14;
  const double views_title_y = time2_y + 34, views_y = views_title_y + 8;
  // The figures beside the views, the lines too long for their room wrapped: the
  // views' row grows to hold them all.
  const double figures_x = kLeft + 44 + double(views.size()) * (view + 70) - 20;
  // Texts measured before the sheet's size is known, on a canvas of their own; the
  // sheet's canvas takes over their widths.
  Measuring m;
  const std::vector<Figure> figures =
      wrapped(m.canvas, figure_lines(l, record.callbacks.size()), kRight - figures_x, 11);
  const bool listed = r.voices_png.empty();
  VoiceList list;
  if (listed) list = lay_out_list(m.canvas, scene, span, traces);
  const double views_end =
      std::max(views_y + view + 34, views_y + 8 + kFigureRow * double(figures.size()) + 10);
  const double list_title_y = views_end + 24;
  const double list_end = list_title_y + (listed ? list.height() : kListRow + 8);
  const int height = static_cast<int>(list_end + 26);

  PlotSheet sheet{png, kWidth, height, {}, {}};
  // The sheet's pixels, made white once before anything is drawn.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, kWidth);
  const size_t bytes = size_t(stride) * size_t(height);
  std::optional<SheetMemory> pixels;
  pixels.emplace(bytes);
  std::memset(pixels->get(), 0xff, bytes);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels->get(), CAIRO_FORMAT_RGB24,
                                                                 kWidth, height, stride);
  cairo_t* cr = cairo_create(surface);
  set_font(cr);
  Canvas c{cr, drawn != nullptr ? &sheet : nullptr, 0, std::move(m.canvas.widths)};

  // The title: what was rendered and how it was heard.
  std::string speakers = record.speakers == Speakers::surround71   ? "7.1 surround"
                         : record.speakers == Speakers::surround   ? "5.1 surround"
                         : record.speakers == Speakers::quad       ? "quad"
                         : record.speakers == Speakers::headphones ? "headphones"
                                                                   : "stereo";
  if (const std::string hrtf = record.hrtf_text(); !hrtf.empty()) speakers += ", " + hrtf;
  char line[256];
  std::snprintf(line, sizeof line, "%zu voice%s, %.2f s, %s, %u channels, %u Hz", n,
                n == 1 ? "" : "s", ta.total, speakers.c_str(), channels, l.rate);
  put(c, kLeft, title_y, fitted(c, line, kRight - kLeft, 15), 15, kInk);
  // Of what it is a render: a part, some voices alone or left out, stems beside it.
  if (const std::string selection = record.selection_text(); !selection.empty())
    put(c, kLeft, title_y + 17, fitted(c, selection, kRight - kLeft, 11), 11, kGrey);

  // Levels.
  double peak = 0;
  for (double p : l.peak) peak = std::max(peak, p);
  LevelAxis la;
  la.top_db = peak > 1 ? std::min(60.0, std::ceil(20 * std::log10(peak) / 3) * 3) : 0;
  put(c, ta.x0, levels_title_y, level_heading(l.window_s, ta.total / std::floor(ta.x1 - ta.x0)), 13,
      kInk);
  if (!stacked) {
    // Which line is which, right-aligned on the title's row.
    const std::vector<std::string> names = channel_names(channels);
    double x = kRight;
    for (size_t ch = names.size(); ch-- > 0;) {
      const bool silent = ch >= l.peak.size() || !(l.peak[ch] > 0);
      const std::string s = names[ch] + (silent ? " (silent)" : "");
      x -= text_width(c, s, 11);
      put(c, x, levels_title_y, s, 11, channel_colour(ch));
      x -= 18;
      colour(cr, channel_colour(ch));
      cairo_rectangle(cr, x + 4, levels_title_y - 6, 10, 3);
      cairo_fill(cr);
      x -= 6;
    }
    std::vector<uint32_t> chans;
    for (uint32_t ch = 0; ch < channels; ++ch) chans.push_back(ch);
    level_panel(c, l, ta, la, chans, channels == 1 ? "mono" : "left and right",
                {ta.x0, levels_y, ta.x1 - ta.x0, level_h}, false);
  } else {
    const std::vector<std::string> names = channel_names(channels);
    for (uint32_t ch = 0; ch < channels; ++ch)
      level_panel(c, l, ta, la, {ch}, names[ch],
                  {ta.x0, levels_y + ch * (level_h + level_gap), ta.x1 - ta.x0, level_h}, true);
  }
  callbacks_row(c, record.callbacks, ta, callbacks_y, levels_y + 6);
  clips_row(c, l, ta, clips_y, 8);
  time_labels(c, ta, time1_y);

  // Lanes.
  std::string lanes_title =
      lanes.shared ? "Voices over time (voices that never play at once share a row): bar height "
                     "= set level (volume, distance law)"
                   : "Voices over time: bar height = set level (volume and distance law, -60 to "
                     "0 dB)";
  if (!lanes.shared && lanes.named_every > 1) {
    const size_t k = lanes.named_every;
    lanes_title = "Voices over time, a lane each (lanes 1, " + std::to_string(1 + k) + ", " +
                  std::to_string(1 + 2 * k) +
                  "... named; the list has all): bar height = set level (volume, distance law)";
  }
  put(c, ta.x0, lanes_title_y, lanes_title, 13, kInk);
  draw_lanes(c, scene, ta, lanes, span, lanes_y);
  if (turns) draw_heading(c, scene, ta, heading_y);
  time_labels(c, ta, time2_y);

  double vx = kLeft + 44;
  put(c, kLeft, views_title_y - 12, "Paths while each voice plays (start: dot, end: arrow)", 13,
      kInk);
  for (size_t k = 0; k < views.size(); ++k) {
    View& w = views[k];
    w.box = {vx, views_y + 10, view, view - 10};
    vx += view + 70;
  }
  for (size_t k = 0; k < views.size(); ++k) {
    const View& w = views[k];
    view_axes(c, w);
    const bool first = k == 0;
    view_paths(c, scene, ta, w, traces, ear, first && views.size() == 3 ? label_far : label_all,
               w.v != &Vec::y);
    if (first && views.size() == 3) {
      // Where the near view lies.
      const View& nv = views[1];
      Vec a, b;
      a.x = nv.h0, a.z = nv.v1, b.x = nv.h1, b.z = nv.v0;
      colour(cr, kGrey);
      cairo_set_line_width(cr, 1);
      cairo_rectangle(cr, w.x(a), w.y(a), std::max(2.0, w.x(b) - w.x(a)),
                      std::max(2.0, w.y(b) - w.y(a)));
      cairo_stroke(cr);
    }
  }

  // The figures beside the views, as composed and wrapped above.
  {
    double y = views_y + 8;
    if (c.sheet != nullptr)
      c.sheet->panels.emplace_back(
          "figures", PlotBox{figures_x, y - 13, kRight - figures_x, views_end - y + 13});
    put(c, figures_x, y, "Figures", 13, kInk);
    for (const Figure& f : figures) put(c, figures_x, y += kFigureRow, f.text, 11, f.k);
  }

  // Every voice: here, or on a sheet of their own when they are very many.
  std::string list_title = "Voices: number, name, when it plays, where (m), bits/rate of its data";
  const std::string& voices_png = r.voices_png;
  if (!listed)
    list_title = std::to_string(n) + " voices: listed on " +
                 std::filesystem::path(voices_png).filename().string();
  put(c, kLeft, list_title_y, list_title, 13, kInk);
  if (listed) draw_list(c, list, list_title_y, height);

  put(c, kLeft, height - 9, fitted(c, r.footer, kRight - kLeft, 10), 10, kGrey);
  // A drawing that failed part way left the rest of the sheet blank: not a plot.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  bool written = status == CAIRO_STATUS_SUCCESS &&
                 write_png_rgb24(pixels->get(), kWidth, height, stride, png, error);
  if (status != CAIRO_STATUS_SUCCESS)
    *error = "cannot write " + png + ": the drawing failed: " + cairo_status_to_string(status);
  if (drawn != nullptr) drawn->push_back(std::move(sheet));
  // Gone before the voice sheet is drawn, so the two never take memory at once.
  pixels.reset();
  if (written && !listed)
    written = write_voices_sheet(voices_png, scene, span, traces, error, drawn);
  return written;
}

}  // namespace render

// The module's entry, the one symbol it exports.
extern "C" __attribute__((visibility("default")))
const render::PlotModule kev3d_render_plot_module{KEV3D_VERSION, &render::draw_plot};
