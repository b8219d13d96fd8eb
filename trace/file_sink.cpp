#include "trace/file_sink.h"

#include <cerrno>
#include <cstring>

#include "platform/new_file.h"

namespace trace {

std::string free_name(const std::string& wanted, int n) {
  if (n == 0) return wanted;
  const size_t slash = wanted.find_last_of("/\\");
  const size_t dot = wanted.find_last_of('.');
  const bool has_ext =
      dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
  const size_t stem = has_ext ? dot : wanted.size();
  std::string name(wanted, 0, stem);
  name += '-';
  name += std::to_string(n);
  name.append(wanted, stem, std::string::npos);
  return name;
}

FileSink* FileSink::create(const std::string& wanted, std::string* why) {
  for (int n = 0; n < 10000; ++n) {
    const std::string path = free_name(wanted, n);
    // Made only if the name is free, in one step: a recording that starts at the same
    // moment under the same name takes the next number instead of sharing the file.
    std::FILE* f = create_new_file(path.c_str());
    if (f == nullptr && errno == EEXIST) continue;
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
