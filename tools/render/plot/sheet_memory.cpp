#include "tools/render/plot/sheet_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace render {
namespace {
constexpr size_t kHuge = size_t{2} << 20;
}

SheetMemory::SheetMemory(size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes >= kHuge) {
    // Mapped one huge page too large, so that a start on a huge page's boundary fits.
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p =
        mmap(nullptr, rounded + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      mapped_ = p;
      mapped_size_ = rounded + kHuge;
      const auto at = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
      bytes_ = reinterpret_cast<uint8_t*>(at);
      // Only advice: without huge pages the mapping works as well, in small pages.
      madvise(bytes_, rounded, MADV_HUGEPAGE);
      return;
    }
  }
#endif
  bytes_ = static_cast<uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
  if (bytes_ == nullptr) throw std::bad_alloc();
}

SheetMemory::~SheetMemory() {
  if (mapped_ != nullptr)
    munmap(mapped_, mapped_size_);
  else
    std::free(bytes_);
}

}  // namespace render
