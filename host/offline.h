// Offline rendering, for applications of the host on Linux: the digital output
// becomes a loopback renderer device and the host's clock a virtual one that moves
// only as audio is rendered. Timers fire on the timer thread when the rendered time
// reaches them, so a scene renders the same every time and faster than real time.
//
// Open offline before activating a provider; the provider then renders into it.
#pragma once

#include <cstdint>

#include "platform/host_api.h"

extern "C" {
// Switches the output to offline rendering at `rate` Hz with `channels` channels
// (1, 2, 4, 6 or 8) and the host's clock to the virtual one. Returns 1, or 0 with
// the reason in the last error text (the output is then closed).
TOL32_API int32_t KEV_CALL NUV_offline_open(uint32_t rate, uint32_t channels);

// Renders `frames` frames of interleaved float samples into `out` (room for
// frames x NUV_offline_channels() floats), advancing the virtual clock and running
// the timers that come due as it goes. Returns the frames rendered: 0 when not
// offline, with a null `out`, or when another render is under way (one from a
// timer callback included).
TOL32_API uint32_t KEV_CALL NUV_offline_render(float* out, uint32_t frames);

// The offline device's channels and rate, 0 when not offline.
TOL32_API uint32_t KEV_CALL NUV_offline_channels(void);
TOL32_API uint32_t KEV_CALL NUV_offline_rate(void);

// Time rendered since NUV_offline_open, in microseconds.
TOL32_API uint64_t KEV_CALL NUV_offline_time_us(void);

// Back to the real-time output (reopened) and the real clock.
TOL32_API void KEV_CALL NUV_offline_close(void);

// 1 when the output's renderer runs HRTF (headphones), else 0.
TOL32_API int32_t KEV_CALL NUV_output_hrtf(void);

// The output's renderer: its version text, and the HRTF data set it runs (empty when
// HRTF is off). Each returns the full length, 0 with no output open, and writes as
// much as fits, terminated.
TOL32_API uint32_t KEV_CALL NUV_output_renderer(char* buffer, uint32_t size);
TOL32_API uint32_t KEV_CALL NUV_output_hrtf_name(char* buffer, uint32_t size);

// Why the output last failed to open (terminated, cut to fit); returns the full
// length, 0 when the last open succeeded.
TOL32_API uint32_t KEV_CALL NUV_output_failure(char* buffer, uint32_t size);

// The HRTF data set the output's renderer runs on headphones, by a name that
// NUV_output_hrtf_sets lists; null or "" for OpenAL Soft's default. It holds for outputs
// opened after the call (NUV_offline_open opens one), and for the output open now (a
// device opened first) from its next change of speakers to headphones.
TOL32_API void KEV_CALL NUV_output_choose_hrtf(const char* name);

// The HRTF data sets the renderer finds that run at `rate` Hz (its own, and those in
// OpenAL Soft's data paths), a name a line, the one it runs when none is chosen first.
// Returns the full length and writes as much as fits, terminated.
TOL32_API uint32_t KEV_CALL NUV_output_hrtf_sets(uint32_t rate, char* buffer, uint32_t size);

// Why the output runs no HRTF though headphones were asked of it (a data set missing at
// its rate, OpenAL Soft's settings...), empty when it runs HRTF or was not asked; returns
// the full length and writes as much as fits, terminated.
TOL32_API uint32_t KEV_CALL NUV_output_hrtf_failure(char* buffer, uint32_t size);
}
