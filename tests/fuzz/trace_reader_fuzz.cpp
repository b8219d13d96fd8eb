// The trace reader fuzzed: any bytes are refused, read whole, or read up to their
// damage with a warning; never a crash, a hang or a read outside the input. Every
// record read names a known entry with its argument count, and every sample lies
// inside the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "trace/reader.h"

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trace::Trace t;
  std::string error;
  if (!trace::read_trace(std::vector<uint8_t>(data, data + size), &t, &error)) {
    require(!error.empty());
    return 0;
  }
  require(t.damaged == !t.warnings.empty());
  for (const trace::Record& r : t.records) {
    if (r.type != trace::RecordType::call) continue;
    const trace::EntryInfo* e = trace::entry_info(r.entry);
    require(e != nullptr && r.nargs == trace::arg_words(*e) && r.nouts == e->outputs);
  }
  uint64_t sum = 0;
  for (const auto& [hash, s] : t.samples) {
    require(s.offset <= t.bytes.size() && s.length <= t.bytes.size() - s.offset);
    if (s.length > 0) sum += t.sample_data(s)[s.length - 1];
  }
  const trace::Summary summary = trace::summarise(t);
  require(summary.records == t.records.size() && summary.samples == t.samples.size());
  return static_cast<int>(sum & 0);
}
