// The trace file: created fresh (a number is added to the name when the file exists,
// never opened over one), each batch flushed to the system so that a crash of the
// application keeps it.
#pragma once

#include <cstdio>
#include <string>

#include "trace/recorder.h"

namespace trace {

class FileSink : public Sink {
 public:
  // Null with the reason in `why` when no file could be made.
  static FileSink* create(const std::string& wanted, std::string* why);
  ~FileSink() override;
  bool write(const void* data, size_t bytes) override;
  void flush() override;
  void close() override;
  const std::string& path() const { return path_; }

 private:
  FileSink(std::FILE* f, std::string path) : file_(f), path_(std::move(path)) {}
  std::FILE* file_;
  std::string path_;
};

// `wanted` itself when free, else NAME-1.EXT, NAME-2.EXT, ...
std::string free_name(const std::string& wanted, int n);

}  // namespace trace
