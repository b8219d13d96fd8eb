// The 20 Hz stream service (filled in by the streaming work).
#include "voice/voice.h"

void KEV_CALL stream_service(uintptr_t) {}
