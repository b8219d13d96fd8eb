// Several scene files in one command. Each is rendered by a process of its own (this
// tool with one scene): the offline host, the provider and the callback log are
// process-wide, and a scene that fails, or crashes, then cannot touch the others. At
// most --jobs run at once; each gives one line when it ends and a table closes the
// batch. The exit status is the worst of the scenes'.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tools/render/cli/command_line.h"
#include "tools/render/outputs/overwrite_guard.h"
#include "tools/render/outputs/stem_files.h"
#include "tools/render/plot/plot.h"
#include "tools/render/scene/scene_file.h"

namespace render {
namespace {
namespace fs = std::filesystem;

struct Job {
  std::string scene, output;
  std::vector<std::string> outputs;  // every file it writes: sound, plot, voice sheet
  std::vector<std::string> inputs;   // every file it reads: the scene, its sounds
  pid_t pid = -1;
  int status = -1;
  int signal = 0;                  // what ended its process, if a signal did
  std::string out_file, err_file;  // what the render printed, read when it ends
  std::string audio = "-", cpu = "-", peak = "-";
  std::vector<std::string> messages;  // its errors, warnings and notes
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string stem(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string self_path(const std::string& argv0) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : argv0;
}

// The one-scene command line of a job: the options that apply to every scene.
std::vector<std::string> job_args(const CommandLine& c, const Job& j) {
  std::vector<std::string> a{j.scene, "-o", j.output, "-q"};
  const std::pair<const char*, const std::string*> passed[] = {
      {"-d", &c.duration_text},     {"-s", &c.speakers_text}, {"-r", &c.rate_text},
      {"--format", &c.format_text}, {"--type", &c.type_text}, {"--provider", &c.provider},
      {"--hrtf", &c.hrtf},          {"--from", &c.from_text}, {"--to", &c.to_text}};
  for (const auto& [flag, value] : passed)
    if (!value->empty()) a.insert(a.end(), {flag, *value});
  if (c.loudness) a.emplace_back("--loudness");
  if (c.no_clobber) a.emplace_back("-n");
  if (c.no_png) a.emplace_back("--no-png");
  if (c.stems) a.emplace_back("--stems");
  for (const auto& [flag, names] :
       {std::pair<const char*, const std::vector<std::string>*>{"--solo", &c.solo},
        {"--mute", &c.mute}}) {
    std::string list;
    for (const std::string& n : *names) list += (list.empty() ? "" : ",") + n;
    if (!list.empty()) a.insert(a.end(), {flag, list});
  }
  return a;
}

pid_t start(const std::string& self, const std::vector<std::string>& args, Job& j,
            const sigset_t& mask) {
  char out_name[] = "/tmp/kev3d-batch-XXXXXX";
  char err_name[] = "/tmp/kev3d-batch-XXXXXX";
  const int out = mkstemp(out_name), err = mkstemp(err_name);
  j.out_file = out_name;
  j.err_file = err_name;
  if (out < 0 || err < 0) {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(out);
  close(err);
  return pid;
}

// The figures of a finished render, from its summary.
void read_outcome(Job& j) {
  std::istringstream out(slurp(j.out_file));
  double top = -1;
  for (std::string line; std::getline(out, line);) {
    double audio = 0, cpu = 0, peak = 0;
    unsigned channel = 0;
    if (std::sscanf(line.c_str(), "rendered %lf s of audio in %lf s of CPU", &audio, &cpu) == 2) {
      char s[32];
      std::snprintf(s, sizeof s, "%.2f s", audio);
      j.audio = s;
      std::snprintf(s, sizeof s, "%.2f s", cpu);
      j.cpu = s;
    } else if (std::sscanf(line.c_str(), "channel %u: peak %lf", &channel, &peak) == 2) {
      top = std::max(top, peak);
    }
  }
  if (top > 0) {
    char s[32];
    std::snprintf(s, sizeof s, "%+.1f dBFS", 20 * std::log10(top));
    j.peak = s;
  } else if (top == 0) {
    j.peak = "silent";
  }
  std::istringstream err(slurp(j.err_file));
  for (std::string line; std::getline(err, line);)
    if (!line.empty()) j.messages.push_back(line);
  // What it replaced, as it says on its summary.
  std::istringstream said(slurp(j.out_file));
  for (std::string line; std::getline(said, line);)
    if (line.rfind("replaced ", 0) == 0) j.messages.push_back(line);
  unlink(j.out_file.c_str());
  unlink(j.err_file.c_str());
}

// How a render ended; `stopped_by`, the signal the batch passed on to its renders.
std::string status_text(const Job& j, int stopped_by) {
  if (j.signal != 0 && j.signal != stopped_by) {
    const char* name = sigabbrev_np(j.signal);
    const std::string sig = "SIG" + std::string(name != nullptr ? name : "?");
    for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
      if (j.signal == crash) return "crashed (" + sig + ")";
    return "killed (" + sig + ")";
  }
  switch (j.status) {
    case 0: return "ok";
    case kBadInput: return "bad input";
    case kRenderFailed: return "failed";
    default: return j.status > 128 ? "stopped" : "exit " + std::to_string(j.status);
  }
}

// What a render that did not end by itself left behind, named for the report.
void name_partial_outputs(Job& j) {
  if (j.status <= 128) return;
  std::string left;
  std::error_code e;
  for (const std::string& o : j.outputs)
    if (fs::exists(o, e)) left += (left.empty() ? "" : ", ") + o;
  if (!left.empty()) j.messages.push_back("partial: " + left);
}

void report(const Job& j, size_t done, size_t total, int stopped_by) {
  std::printf("[%zu/%zu] %s: %s", done, total, j.scene.c_str(), status_text(j, stopped_by).c_str());
  if (j.status == 0)
    std::printf(", %s of audio in %s of CPU, peak %s -> %s", j.audio.c_str(), j.cpu.c_str(),
                j.peak.c_str(), j.output.c_str());
  std::printf("\n");
  for (const std::string& m : j.messages) std::printf("  %s\n", m.c_str());
  std::fflush(stdout);
}

void table(const std::vector<Job>& jobs, int stopped_by) {
  size_t width = 5;
  for (const Job& j : jobs) width = std::max(width, j.scene.size());
  std::printf("\n%-*s  %-9s  %10s  %8s  %-10s  %s\n", int(width), "scene", "status", "audio", "CPU",
              "peak", "output");
  for (const Job& j : jobs)
    std::printf("%-*s  %-9s  %10s  %8s  %-10s  %s\n", int(width), j.scene.c_str(),
                status_text(j, stopped_by).c_str(), j.audio.c_str(), j.cpu.c_str(), j.peak.c_str(),
                j.status == 0 ? j.output.c_str() : "-");
  const auto ok =
      std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.status == 0; });
  std::printf("%zu scenes: %ld rendered, %ld failed\n", jobs.size(), long(ok),
              long(jobs.size()) - long(ok));
}
}  // namespace

bool is_batch(const CommandLine& c) {
  return c.files.size() > 1 && std::all_of(c.files.begin(), c.files.end(), [](const auto& f) {
           return f != "-" && is_scene_file(f);
         });
}

int render_batch(const CommandLine& c, const std::string& argv0) {
  if (c.realtime) return bad("--realtime plays one scene; a batch renders to files");
  if (!c.paths.empty() || c.loop)
    return bad("--path and --loop apply to sound files; scene files give their voices' own");
  if (!c.png.empty())
    return bad("--png names one plot; a batch writes each beside its sound file (or --no-png)");
  if (c.output == "-") return bad("-o -: a batch writes a file per scene; give a folder");
  if (!c.json.empty())
    return bad(
        "--json writes the summary of one render; a batch ends with its table (render "
        "each scene alone for its JSON)");
  std::string ext = "wav";
  if (!c.type_text.empty()) {
    std::string error;
    const std::optional<OutputType> t = output_type("", c.type_text, &error);
    if (!t) return bad(error);
    ext = output_type_name(*t);
  }
  std::vector<Job> jobs(c.files.size());
  for (size_t i = 0; i < c.files.size(); ++i) {
    Job& j = jobs[i];
    j.scene = c.files[i];
    j.output = (c.output.empty() ? fs::path() : fs::path(c.output)) / (stem(j.scene) + "." + ext);
    const SceneFiles files = scene_files(j.scene);
    j.inputs = files.sounds;
    j.inputs.insert(j.inputs.begin(), j.scene);
    j.outputs = {j.output};
    if (!c.no_png) {
      j.outputs.push_back((fs::path(j.output).replace_extension(".png")).string());
      if (files.voices > kVoicesOnSheet) j.outputs.push_back(plot_voices_sheet(j.outputs.back()));
    }
    // The stems of the voices it will hear, as its render names them.
    const auto in = [](const std::vector<std::string>& list, const std::string& n) {
      return std::find(list.begin(), list.end(), n) != list.end();
    };
    for (size_t v = 0; c.stems && v < files.names.size(); ++v) {
      const std::string& n = files.names[v];
      if ((c.solo.empty() || in(c.solo, n)) && !in(c.mute, n))
        j.outputs.push_back(stem_file(j.output, v, n));
    }
  }
  // Every scene's outputs against every other's outputs and inputs, before any renders:
  // one render must not write what another writes or reads (each checks its own).
  for (size_t i = 0; i < jobs.size(); ++i)
    for (size_t k = 0; k < jobs.size(); ++k) {
      if (k == i) continue;
      for (const std::string& out : jobs[i].outputs) {
        for (const std::string& other : jobs[k].outputs)
          if (k > i && (out == other || same_file(out, other)))
            return bad(jobs[i].scene + " and " + jobs[k].scene + " would both write " + out +
                       "; render them apart, or rename one");
        for (const std::string& in : jobs[k].inputs)
          if (out == in || same_file(out, in))
            return bad(jobs[i].scene + " would write " + out + ", which " + jobs[k].scene +
                       " reads; render them apart, or give -o another folder");
      }
    }

  std::error_code e;
  if (!c.output.empty() && !fs::is_directory(c.output, e)) {
    if (fs::exists(c.output, e))
      return bad("-o " + c.output + ": with several scenes -o names a folder, and that is a file");
    if (!fs::create_directory(c.output, e))
      return bad("-o " + c.output + ": cannot make the folder (" + e.message() + ")");
  }
  const std::string self = self_path(argv0);
  // The signals are taken in turn with the renders' ends, so none falls between a
  // check and a wait: blocked here, waited for below, unblocked in each render.
  sigset_t wanted, before;
  sigemptyset(&wanted);
  for (const int n : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&wanted, n);
  sigprocmask(SIG_BLOCK, &wanted, &before);
  int stopped_by = 0;
  size_t next = 0, running = 0, done = 0;
  int worst = 0;
  std::map<pid_t, size_t> by_pid;
  while (done < jobs.size()) {
    while (stopped_by == 0 && running < size_t(c.jobs) && next < jobs.size()) {
      Job& j = jobs[next];
      j.pid = start(self, job_args(c, j), j, before);
      if (j.pid < 0) {
        j.status = kRenderFailed;
        j.messages.push_back("error: cannot start a render: " + std::string(std::strerror(errno)));
        report(j, ++done, jobs.size(), stopped_by);
      } else {
        by_pid[j.pid] = next;
        ++running;
      }
      ++next;
    }
    if (running == 0) {
      // Stopped before the rest started: they are not rendered.
      for (; next < jobs.size(); ++next) jobs[next].status = 128 + stopped_by;
      break;
    }
    siginfo_t info{};
    const int got = sigwaitinfo(&wanted, &info);
    if (got == SIGINT || got == SIGTERM) {
      // A signal to the tool alone reaches the renders too (a terminal's reaches all).
      stopped_by = got;
      for (const auto& [p, index] : by_pid)
        if (jobs[index].status < 0) kill(p, got);
      continue;
    }
    for (int raw = 0;;) {
      const pid_t pid = waitpid(-1, &raw, WNOHANG);
      if (pid <= 0) break;
      const auto it = by_pid.find(pid);
      if (it == by_pid.end()) continue;
      Job& j = jobs[it->second];
      j.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      j.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
      --running;
      read_outcome(j);
      name_partial_outputs(j);
      report(j, ++done, jobs.size(), stopped_by);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  for (const Job& j : jobs) worst = std::max(worst, j.status);
  table(jobs, stopped_by);
  if (stopped_by != 0) worst = std::max(worst, 128 + stopped_by);
  return worst;
}

}  // namespace render
