// The plot: the PNG sheet of a render, drawn by a module of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/render/engine/session_record.h"
#include "tools/render/outputs/levels.h"

namespace render {

// What a plot drew, for the tests: every text with its box, and every panel by name.
struct PlotBox {
  double x = 0, y = 0, w = 0, h = 0;
};
struct PlotSheet {
  std::string path;
  int width = 0, height = 0;
  std::vector<std::pair<std::string, PlotBox>> texts, panels;
};
// The PNG: level over time per channel with the clips and callbacks, a lane per voice,
// the paths from above, near the listener and from the side, the figures and every
// voice, for what the session rendered, drawn from its record and the levels of its
// audio. Very many voices are listed on a second sheet beside it.
struct PlotRequest {
  const std::string& png;
  // The list of every voice when the sheet has no room for it (more than
  // kVoicesOnSheet), else empty: plot_voices_sheet(png).
  const std::string& voices_png;
  const SessionRecord& record;
  const Levels& levels;
  const std::string& footer;
  std::string* error;
  std::vector<PlotSheet>* drawn;  // what was drawn, for the tests; may be null
};
inline constexpr size_t kVoicesOnSheet = 128;  // more are listed on a sheet of their own
// The drawing lives in a module of its own with the plotting libraries (cairo,
// FreeType, libpng, ISA-L), loaded at the first plot: a render without a plot
// never loads them. A module that cannot be loaded is an error naming it.
bool write_plot(const PlotRequest& r);
// A program that links the drawing itself (a test) has write_plot use it.
void use_plot_drawing(bool (*draw)(const PlotRequest& r));
bool draw_plot(const PlotRequest& r);  // the module's work, linked directly by its tests
// The module's one entry: its version (the tool's) and draw_plot.
struct PlotModule {
  const char* version;
  bool (*draw)(const PlotRequest& r);
};
inline constexpr const char* kPlotModuleFile = "kev3d-render-plot.so";
inline constexpr const char* kPlotModuleEntry = "kev3d_render_plot_module";
double plot_time_step(double total_s);                  // seconds between the time axis' labels
std::string plot_voices_sheet(const std::string& png);  // NAME-voices.png beside NAME.png

}  // namespace render
