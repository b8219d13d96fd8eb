// write_plot: the plot module loaded at the first plot and its drawing called. The
// module holds the plotting libraries, so that a render without a plot maps none of
// them; it lies beside the program in the build tree, where the install rules say in
// an install tree.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tools/render/plot/plot.h"

namespace render {
namespace {
std::string module_path() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return kPlotModuleFile;
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.find_last_of('/'));
  std::string built = dir + "/" + kPlotModuleFile;
#ifdef KEV3D_INSTALLED_PLOT
  std::string installed = dir + "/" KEV3D_INSTALLED_PLOT;
  if (access(built.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
#endif
  return built;
}

struct Loaded {
  const PlotModule* module = nullptr;
  std::string error;  // why not, naming the module
};

Loaded load() {
  Loaded l;
  const std::string path = module_path();
  // Bound lazily, as the program itself is: the plotting libraries' functions that the
  // plot never calls are never looked up.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    l.error = "the plot module " + path + " cannot be loaded: " + (why ? why : "unknown error");
    return l;
  }
  const auto* m = static_cast<const PlotModule*>(dlsym(handle, kPlotModuleEntry));
  if (m == nullptr) {
    const char* why = dlerror();
    l.error = "the plot module " + path + " is broken: " + (why ? why : "no entry");
  } else if (m->version == nullptr || std::strcmp(m->version, KEV3D_VERSION) != 0 ||
             m->draw == nullptr) {
    // Another build's records may differ: drawing with them would read garbage.
    l.error = "the plot module " + path + " is of version " + (m->version ? m->version : "?") +
              ", not " KEV3D_VERSION;
  } else {
    l.module = m;
    return l;  // kept loaded for the life of the process
  }
  dlclose(handle);
  return l;
}

bool (*g_linked)(const PlotRequest& r) = nullptr;
}  // namespace

void use_plot_drawing(bool (*draw)(const PlotRequest& r)) { g_linked = draw; }

bool write_plot(const PlotRequest& r) {
  if (g_linked != nullptr) return g_linked(r);
  static const Loaded loaded = load();  // once, whichever thread plots first
  if (loaded.module == nullptr) {
    *r.error = "cannot write " + r.png + ": " + loaded.error;
    return false;
  }
  return loaded.module->draw(r);
}

std::string plot_voices_sheet(const std::string& png) {
  const std::filesystem::path p(png);
  std::filesystem::path s = p;
  s.replace_filename(p.stem().string() + "-voices.png");
  return s.string();
}

}  // namespace render
