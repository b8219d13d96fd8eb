// Ctrl-C and SIGTERM end a render cleanly: the handler only records the signal, and
// the render loop stops at the next block, closing the WAV and writing the PNG.
#include "tools/render/cli/interrupt.h"

#include <atomic>
#include <csignal>

namespace render {
namespace {
// Lock-free, so safe in a handler; the handler may run on any of the threads.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int number) { g_signal.store(number, std::memory_order_relaxed); }
}  // namespace

void interrupt_install() {
  struct sigaction a {};
  a.sa_handler = on_signal;
  // A second Ctrl-C ends the process at once, should the clean end ever take too long.
  a.sa_flags = SA_RESETHAND;
  sigemptyset(&a.sa_mask);
  sigaction(SIGINT, &a, nullptr);
  sigaction(SIGTERM, &a, nullptr);
}

int interrupt_signal() { return g_signal.load(std::memory_order_relaxed); }

}  // namespace render
