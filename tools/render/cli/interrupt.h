// SIGINT and SIGTERM set a flag the render loop reads; 0 until one arrives.
#pragma once

namespace render {

void interrupt_install();
int interrupt_signal();

}  // namespace render
