// The progress line on stderr.
#pragma once

namespace render {

void progress(double done_s, double total_s, bool playing);
void progress_done();

}  // namespace render
