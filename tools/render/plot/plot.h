// The plot: the PNG sheet of a render, drawn by a module of its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/render/outputs/levels.h"
#include "tools/render/scene/scene.h"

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
// voice, for the first `shown_s` seconds of the scene (what was rendered). Very many
// voices are listed on a second sheet beside it (plot_voices_sheet).
// The drawing lives in a module of its own with the plotting libraries (cairo,
// FreeType, libpng, ISA-L), loaded at the first plot: a render without a plot
// never loads them. A module that cannot be loaded is an error naming it.
bool write_plot(const std::string& png, const Scene& scene, double shown_s, const Levels& levels,
                const std::string& footer, std::string* error,
                std::vector<PlotSheet>* drawn = nullptr);
// What write_plot hands the module; `hrtf_set` is the data set the title names.
struct PlotRequest {
  const std::string& png;
  const Scene& scene;
  double shown_s;
  const Levels& levels;
  const std::string& footer;
  const std::string& hrtf_set;
  std::string* error;
  std::vector<PlotSheet>* drawn;
};
bool draw_plot(const PlotRequest& r);  // the module's work, linked directly by its tests
// The module's one entry: its version (the tool's) and draw_plot.
struct PlotModule {
  const char* version;
  bool (*draw)(const PlotRequest& r);
};
inline constexpr const char* kPlotModuleFile = "kev3d-render-plot.so";
inline constexpr const char* kPlotModuleEntry = "kev3d_render_plot_module";
double plot_time_step(double total_s);  // seconds between the time axis' labels
std::string plot_voices_sheet(const std::string& png);

}  // namespace render
