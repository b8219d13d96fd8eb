// The memory a plot sheet is drawn in: a few megabytes written once from end to end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace render {

// Zeroed bytes for a sheet. Large ones are mapped in huge pages where the system
// offers them: a 6 MB sheet then costs three page faults instead of some fifteen
// hundred, which took more CPU than drawing the plot.
class SheetMemory {
 public:
  explicit SheetMemory(size_t bytes);
  ~SheetMemory();
  SheetMemory(const SheetMemory&) = delete;
  SheetMemory& operator=(const SheetMemory&) = delete;

  uint8_t* get() const { return bytes_; }

 private:
  uint8_t* bytes_ = nullptr;
  void* mapped_ = nullptr;  // the whole mapping, when mapped
  size_t mapped_size_ = 0;
};

}  // namespace render
