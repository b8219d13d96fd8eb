// What the recorder tests share: the provider's entries as the host finds them
// (through the published tables, so that every call goes through its recording
// wrapper), and a sink that keeps the trace in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "provider/provider.h"
#include "tests/support/published_entry.h"
#include "trace/recorder.h"

// The entry published under `name` in either table, or null.
template <class Fn>
Fn published(const char* name) {
  return published_entry<Fn>(name);
}

// The bytes the writer hands over, kept in memory.
class MemorySink : public trace::Sink {
 public:
  bool write(const void* data, size_t n) override {
    const std::lock_guard<std::mutex> hold(m_);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return true;
  }
  std::vector<uint8_t> bytes() {
    const std::lock_guard<std::mutex> hold(m_);
    return bytes_;
  }

 private:
  std::mutex m_;
  std::vector<uint8_t> bytes_;
};
