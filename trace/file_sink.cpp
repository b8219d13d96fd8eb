/*
 * Creates a file under the first free numbered name and passes bytes to it through C stdio until
 * it is closed. The constructor is private, so a sink comes from create, and the caller owns it.
 * After close the handle is null: writes return false, while flush and a second close do nothing,
 * so the destructor may follow an explicit close.
 */
#include "trace/file_sink.h"

#include <cerrno>
#include <cstring>

namespace trace {
namespace {
bool exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}
}  // namespace

std::string free_name(const std::string& wanted, int n) {
  if (n == 0) return wanted;
  const size_t slash = wanted.find_last_of("/\\");
  const size_t dot = wanted.find_last_of('.');
  // A dot inside a directory name or at the start of the file name is no extension: with n = 1,
  // "a.b/run" gives "a.b/run-1", "run.bin" gives "run-1.bin".
  const bool has_ext =
      dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
  const std::string number = "-" + std::to_string(n);
  return has_ext ? wanted.substr(0, dot) + number + wanted.substr(dot) : wanted + number;
}

FileSink* FileSink::create(const std::string& wanted, std::string* why) {
  for (int n = 0; n < 10000; ++n) {
    const std::string path = free_name(wanted, n);
    if (exists(path)) continue;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      *why = std::strerror(errno);
      return nullptr;
    }
    return new FileSink(f, path);
  }
  *why = "every numbered name is taken";
  return nullptr;
}

FileSink::~FileSink() { close(); }

bool FileSink::write(const void* data, size_t bytes) {
  return file_ != nullptr && std::fwrite(data, 1, bytes, file_) == bytes;
}

void FileSink::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void FileSink::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace trace
