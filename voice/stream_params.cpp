// Stream parameters: playback rate, offset, length, loops (filled in by the streaming work).
#include "voice/voice.h"

void KEV_CALL KEV_set_3D_sample_playback_rate(Sample3D*, uint32_t) {}
uint32_t KEV_CALL KEV_3D_sample_playback_rate(Sample3D*) { return 0; }
void KEV_CALL KEV_set_3D_sample_offset(Sample3D*, uint32_t) {}
uint32_t KEV_CALL KEV_3D_sample_offset(Sample3D*) { return 0; }
uint32_t KEV_CALL KEV_3D_sample_length(Sample3D*) { return 0; }
void KEV_CALL KEV_set_3D_sample_loop_count(Sample3D*, int32_t) {}
int32_t KEV_CALL KEV_3D_sample_loop_count(Sample3D*) { return 0; }
void KEV_CALL KEV_set_3D_sample_loop_block(Sample3D*, int32_t, int32_t) {}
