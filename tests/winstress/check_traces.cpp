// Reads back every session trace in a folder, as the render tool's reader reads them:
// each must read whole, without a warning, and end with the provider's unload.
//   check_traces FOLDER [AT_LEAST]
// Exit 0 when every trace (and at least AT_LEAST of them, 1 by default) reads back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "trace/reader.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: check_traces FOLDER [AT_LEAST]\n");
    return 2;
  }
  const long at_least = argc > 2 ? std::atol(argv[2]) : 1;
  long traces = 0, bad = 0;
  unsigned long long records = 0, samples = 0, lost = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (!entry.is_regular_file() || entry.path().extension() != ".k3t") continue;
    ++traces;
    trace::Trace t;
    std::string error;
    const bool read = trace::read_trace_file(entry.path().string(), &t, &error);
    const bool unloaded =
        read && !t.records.empty() && t.records.back().type == trace::RecordType::unload;
    if (read && t.warnings.empty() && unloaded) {
      records += t.records.size();
      samples += t.samples.size();
      lost += t.lost;
      continue;
    }
    ++bad;
    std::printf("check_traces: %s: %s\n", entry.path().c_str(),
                !read                 ? error.c_str()
                : !t.warnings.empty() ? t.warnings.front().c_str()
                                      : "does not end with the unload");
  }
  std::printf(
      "check_traces %s: %ld traces, %ld unreadable or cut short; %llu records, %llu "
      "sample contents, %llu records lost\n",
      bad == 0 && traces >= at_least ? "passed" : "FAILED", traces, bad, records, samples, lost);
  return bad == 0 && traces >= at_least ? 0 : 1;
}
