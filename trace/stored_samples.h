// Sample data in a recording: each content is stored once, and the bytes are copied by
// the writer, never by the thread that binds them (which may be the host's timer thread,
// in an end-of-sample callback). Nothing here takes a lock or allocates on the binding
// thread; the writer allocates its copies.
#pragma once

#include <cstdint>
#include <vector>

namespace trace {

// The content hash of data about to be bound. A content bound again at the same
// address with the same length and the same bytes (told by a fast check over them) is
// not hashed again.
// `check` is set to the fast check, which the writer's copy is held to.
uint64_t bound_content_hash(const void* data, uint32_t length, uint64_t* check);

// Data bound for the first time with this content: queued for the writer to copy when
// it reaches the record that names the slot and ticket (so the sample lands in the
// trace where it was bound). Refused when it cannot be stored (too much pending, every
// copy slot busy): the caller counts it lost.
enum class Queued { stored_already, queued, refused };
struct QueuedSample {
  Queued result;
  uint32_t slot = 0;
  uint32_t ticket = 0;
};
QueuedSample queue_sample(const void* data, uint32_t length, uint64_t hash, uint64_t check);
// The record naming a queued sample could not be made: the sample is given up.
void withdraw_sample(uint32_t slot, uint32_t ticket);

// The application may free `data` from now on (no voice reads it any more): a copy the
// writer has not begun is given a bounded moment to begin, then given up; one under
// way is let finish (a large one is given up at its next slice). Returns how many
// copies were given up.
int forget_sample_data(const void* data);

// For the writer, at the record naming it: copies a queued sample and appends its framed
// record to `out`. False when it was given up meanwhile (nothing is appended).
bool take_sample(uint32_t slot, uint32_t ticket, std::vector<uint8_t>& out);
// Whether anything is queued or being copied.
bool samples_pending();
// Copies given up since the recording began (data forgotten first, or no memory).
uint64_t samples_given_up();

// A new recording: nothing is stored yet.
void reset_stored_samples();

}  // namespace trace
