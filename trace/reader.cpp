#include "trace/reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

namespace trace {
namespace {
// What is wrong with the header at the start of `b`, or "" when it is a trace's this
// reader reads.
std::string header_fault(const std::vector<uint8_t>& b) {
  if (b.size() < kHeaderBytes || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
    return "not a session trace (no trace header)";
  const uint16_t major = get16(&b[8]), minor = get16(&b[10]);
  if (major > kVersionMajor)
    return "the trace is format version " + std::to_string(major) + "." + std::to_string(minor) +
           ", newer than this tool reads (" + std::to_string(kVersionMajor) +
           ".x): use a newer kev3d-render";
  if (get32(&b[12]) < kHeaderBytes || get32(&b[36]) != crc32(b.data(), 36))
    return "the trace header is damaged";
  return "";
}

std::string at(uint64_t offset, size_t record) {
  return "at byte " + std::to_string(offset) + " (record " + std::to_string(record + 1) + ")";
}

// One payload whose frame checked out. False when its content is malformed.
bool decode(const uint8_t* p, uint32_t n, uint64_t payload_offset, Trace* t, Record* r, bool* keep,
            std::string* why) {
  *keep = true;
  // The type byte is read next, so a payload of zero length has to be turned away first.
  if (n < 1) {
    *why = "empty record";
    return false;
  }
  const auto type = static_cast<RecordType>(p[0]);
  r->type = type;
  switch (type) {
    case RecordType::call: {
      // Leaving the switch by break leads to the malformed-record message at the end; 24 bytes is
      // the fixed part of a call, before its words.
      if (n < 24) break;
      r->entry = p[1];
      r->nargs = p[2];
      r->nouts = p[3];
      r->thread = get32(p + 4);
      r->time_us = get64(p + 8);
      r->has_result = p[16] != 0;
      r->result = get32(p + 20);
      const EntryInfo* e = entry_info(r->entry);
      if (e == nullptr) {
        // An entry of a newer provider: this reader has nothing to call for it.
        *keep = false;
        return true;
      }
      // The counts come from the file and must equal the table's before they drive the loops
      // below; this keeps them within args and outs. KEV_3D_position, "oppp" with 3 outputs, needs
      // 24 + 4 * (4 + 3) = 52 bytes.
      if (r->nargs != arg_words(*e) || r->nouts != e->outputs ||
          n != 24u + 4u * (r->nargs + r->nouts)) {
        *why = std::string("malformed call of ") + e->name;
        return false;
      }
      for (size_t i = 0; i < r->nargs; ++i) r->args[i] = get32(p + 24 + 4 * i);
      for (size_t i = 0; i < r->nouts; ++i) r->outs[i] = get32(p + 24 + 4 * (r->nargs + i));
      return true;
    }
    case RecordType::callback:
      if (n != 24) break;
      r->voice = p[1];
      r->thread = get32(p + 4);
      r->time_us = get64(p + 8);
      r->value = get64(p + 16);
      return true;
    case RecordType::sample: {
      if (n < 16) break;
      const uint32_t length = get32(p + 4);
      if (length != n - 16) break;
      // The data starts 16 bytes into the payload, and the offset is counted from the start of the
      // file. emplace leaves an earlier sample with the same hash in place.
      t->samples.emplace(get64(p + 8), Sample{static_cast<size_t>(payload_offset + 16), length});
      *keep = false;
      return true;
    }
    case RecordType::lost:
      if (n != 24) break;
      r->time_us = get64(p + 8);
      r->value = get64(p + 16);
      // Each lost record carries the running total, not an increment, so the largest is kept
      // rather than a sum.
      t->lost = std::max(t->lost, r->value);
      return true;
    case RecordType::unload:
      if (n != 16) break;
      r->thread = get32(p + 4);
      r->time_us = get64(p + 8);
      return true;
    default:
      *keep = false;  // a record type of a newer minor version
      return true;
  }
  *why = "malformed record of type " + std::to_string(p[0]);
  return false;
}
}  // namespace

float word_float(uint32_t w) {
  float f = 0;
  // Copies the bit pattern; a cast would convert the integer's value instead.
  std::memcpy(&f, &w, 4);
  return f;
}

bool read_trace(std::vector<uint8_t> bytes, Trace* t, std::string* error) {
  *t = Trace{};
  t->bytes = std::move(bytes);
  const uint8_t* b = t->bytes.data();
  const size_t size = t->bytes.size();
  if (const std::string why = header_fault(t->bytes); !why.empty()) {
    *error = why;
    return false;
  }
  t->major = get16(b + 8);
  t->minor = get16(b + 10);
  const uint32_t header = get32(b + 12);
  if (header > size) {
    *error = "the trace header is damaged";
    return false;
  }
  t->flags = get32(b + 16);
  t->pointer_bits = get32(b + 20);
  t->start_ms = get32(b + 24);
  t->rate = get32(b + 28);
  t->channels = get32(b + 32);

  size_t pos = header;
  size_t index = 0;
  while (pos < size) {
    if (size - pos < kFrameBytes) {
      t->damaged = true;
      t->warnings.push_back("the trace ends inside a record " + at(pos, index) +
                            ": replayed up to there");
      break;
    }
    const uint32_t n = get32(b + pos);
    const uint32_t crc = get32(b + pos + 4);
    if (n > kMaxPayload || n > size - pos - kFrameBytes) {
      t->damaged = true;
      t->warnings.push_back((n > size - pos - kFrameBytes && n <= kMaxPayload
                                 ? "the trace ends inside a record "
                                 : "a damaged record length ") +
                            at(pos, index) + ": replayed up to there");
      break;
    }
    const uint8_t* p = b + pos + kFrameBytes;
    if (crc32(p, n) != crc) {
      t->damaged = true;
      t->warnings.push_back("a damaged record " + at(pos, index) + ": replayed up to there");
      break;
    }
    Record r;
    bool keep = true;
    std::string why;
    if (!decode(p, n, pos + kFrameBytes, t, &r, &keep, &why)) {
      t->damaged = true;
      t->warnings.push_back(why + " " + at(pos, index) + ": replayed up to there");
      break;
    }
    if (keep) t->records.push_back(r);
    pos += kFrameBytes + n;
    ++index;
  }
  return true;
}

bool read_trace_file(const std::string& path, Trace* t, std::string* error) {
  auto refuse = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  // What is not a file (a device, a pipe) may never end, or never begin: it is refused
  // before it is opened.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return refuse("is a directory");
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file (a session trace is a file)");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return refuse(std::strerror(errno));
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  // The header first: a file that is no trace is refused before the rest is read.
  const auto size = static_cast<size_t>(st.st_size);
  std::vector<uint8_t> bytes;
  auto read_to = [&](size_t end) {
    while (bytes.size() < end) {
      uint8_t chunk[1 << 16];
      const size_t n = std::fread(chunk, 1, std::min(sizeof chunk, end - bytes.size()), f);
      if (n == 0) return std::ferror(f) == 0;  // a file that shrank meanwhile ends here
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return true;
  };
  if (!read_to(std::min<size_t>(size, kHeaderBytes))) return refuse("read error");
  if (const std::string why = header_fault(bytes); !why.empty()) return refuse(why);
  try {
    bytes.reserve(size);
  } catch (const std::bad_alloc&) {
    return refuse("the trace is too large to read (" + std::to_string(size) + " bytes)");
  }
  if (!read_to(size)) return refuse("read error");
  if (!read_trace(std::move(bytes), t, error)) return refuse(*error);
  return true;
}

Summary summarise(const Trace& t) {
  Summary s;
  s.records = t.records.size();
  s.samples = t.samples.size();
  for (const auto& [hash, sample] : t.samples) s.sample_bytes += sample.length;
  s.lost = t.lost;
  std::set<uint32_t> threads, voices;
  bool any = false;
  uint64_t first = 0, last = 0;
  for (const Record& r : t.records) {
    if (!any) first = last = r.time_us;
    any = true;
    // Threads stamp a record before queueing it, so file order need not be time order; the span is
    // taken from the minimum and maximum.
    first = std::min(first, r.time_us);
    last = std::max(last, r.time_us);
    // Lost records carry no thread and leave it 0, while the recorder numbers threads from 1.
    if (r.thread != 0) threads.insert(r.thread);
    if (r.type == RecordType::callback) {
      ++s.callbacks;
      voices.insert(r.voice);
    }
    if (r.type == RecordType::unload) s.unloaded = true;
    if (r.type != RecordType::call) continue;
    ++s.calls;
    const EntryInfo& e = *entry_info(r.entry);
    ++s.calls_per_entry[e.name];
    int w = 0;
    for (const char* a = e.args; *a != '\0'; ++a) {
      // Handles 1 to 16 stand for voices 0 to 15; null, the listener and foreign handles fall
      // outside the range and name no voice.
      if ((*a == 'v' || *a == 'o') && r.args[w] >= 1 && r.args[w] <= 16)
        voices.insert(r.args[w] - 1);
      // w counts words while a steps over letters, so S must advance it by 8 to stay in line with
      // args.
      w += *a == 'S' ? 8 : 1;
    }
    if ((e.result == 'v' || e.result == 'o') && r.result >= 1 && r.result <= 16)
      voices.insert(r.result - 1);
    const auto entry = static_cast<Entry>(r.entry);
    const auto result = static_cast<int32_t>(r.result);
    // Success differs by entry: activate, startup and shutdown return 0, set_data returns 1, and
    // allocate gives a handle other than kNoHandle. Other entries are not judged. An activate call
    // that failed counts as an error but as neither an activation nor a deactivation.
    bool refused = false;
    if (entry == Entry::activate) {
      (r.args[0] != 0 ? s.activations : s.deactivations) += result == 0 ? 1 : 0;
      refused = result != 0;
    } else if (entry == Entry::startup || entry == Entry::shutdown) {
      refused = result != 0;
    } else if (entry == Entry::set_data) {
      refused = result != 1;
    } else if (entry == Entry::allocate) {
      refused = r.result == kNoHandle;
    }
    if (refused) ++s.errors[e.name];
  }
  // Microseconds to seconds: times 2000000 and 3500000 give 1.5; a trace without records gives 0.
  s.duration_s = any ? double(last - first) / 1e6 : 0;
  s.threads = threads.size();
  // The set is ordered, so voices come out ascending and without duplicates.
  s.voices.assign(voices.begin(), voices.end());
  return s;
}

}  // namespace trace
