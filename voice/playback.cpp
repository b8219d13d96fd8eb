// Start, stop, resume, end and status (filled in by the streaming work).
#include "voice/voice.h"

void start_playback(Sample3D&) {}
void KEV_CALL KEV_start_3D_sample(Sample3D*) {}
void KEV_CALL KEV_stop_3D_sample(Sample3D*) {}
void KEV_CALL KEV_resume_3D_sample(Sample3D*) {}
void KEV_CALL KEV_end_3D_sample(Sample3D*) {}
uint32_t KEV_CALL KEV_3D_sample_status(Sample3D*) { return 0; }
EosCallback KEV_CALL KEV_set_3D_EOS(uintptr_t, Sample3D*, EosCallback) { return nullptr; }
