// Reading a session trace: the header checked, every frame checked by its length and
// CRC, the records decoded. A damaged trace is read up to its damage, with a warning
// saying where; a newer major version or a file that is no trace is refused.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trace/format.h"

namespace trace {

struct Record {
  RecordType type = RecordType::call;
  uint64_t time_us = 0;  // the host's time as recorded
  uint32_t thread = 0;
  // call
  uint8_t entry = 0;
  bool has_result = false;
  uint32_t result = 0;
  uint8_t nargs = 0, nouts = 0;
  uint32_t args[kMaxArgs] = {};
  uint32_t outs[kMaxOutputs] = {};
  // callback: the pool voice (0..15) and the client value; lost: the total so far
  uint32_t voice = 0;
  uint64_t value = 0;
};

struct Sample {
  size_t offset = 0;  // into Trace::bytes
  uint32_t length = 0;
};

struct Trace {
  uint16_t major = 0, minor = 0;
  uint32_t flags = 0;
  uint32_t pointer_bits = 0;  // of the build that recorded it
  uint32_t start_ms = 0;
  uint32_t rate = 0, channels = 0;  // of the host's offline output, 0 when it played live
  std::vector<uint8_t> bytes;       // the whole file
  std::vector<Record> records;
  std::map<uint64_t, Sample> samples;  // by content hash
  std::vector<std::string> warnings;   // damage and records skipped, in file order
  bool damaged = false;
  uint64_t lost = 0;  // records the recorder counted as lost

  const uint8_t* sample_data(const Sample& s) const { return bytes.data() + s.offset; }
};

// False (with `error`) when the bytes are refused; true otherwise, warnings included.
bool read_trace(std::vector<uint8_t> bytes, Trace* out, std::string* error);
bool read_trace_file(const std::string& path, Trace* out, std::string* error);

struct Summary {
  double duration_s = 0;
  size_t records = 0, calls = 0, callbacks = 0, threads = 0;
  std::map<std::string, size_t> calls_per_entry;
  std::vector<uint32_t> voices;  // pool voices named, 0..15
  size_t samples = 0;
  uint64_t sample_bytes = 0;
  std::map<std::string, size_t> errors;  // refusals the provider reported, per entry
  uint64_t lost = 0;
  int activations = 0, deactivations = 0;
  bool unloaded = false;
};
Summary summarise(const Trace& t);

// The float an argument or output word holds.
float word_float(uint32_t w);

}  // namespace trace
