// Binding sample data to a voice (filled in by the binding work).
#include "voice/voice.h"

int32_t KEV_CALL KEV_set_3D_sample_data(Sample3D*, const SampleInfo*) { return 0; }
