// The half-buffer refill (filled in by the streaming work).
#include "voice/voice.h"

int32_t refill_half(Sample3D&, uint32_t, uint32_t) { return 0; }
