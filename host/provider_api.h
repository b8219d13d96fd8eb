// The 3D provider's published entries as an application sees them: every row of
// "TOL 3D audio services" and "TOL 3D sample services", typed and looked up by name.
// Each call takes the host mutex around the provider call (see client.h).
#pragma once

#include <cstdint>
#include <string>

#include "host/client.h"

namespace tol32 {

// Looks up a provider's functions by name and keeps them as typed members, so an application calls
// them like ordinary functions. Constructing Api3D does all the lookups at once; a name that is
// not found leaves its entry empty and is recorded instead of stopping the rest. Ask complete()
// before the first call, and missing() for text to show when it is false. Samples, listeners and
// other objects share the position, velocity and orientation calls, with as_object turning a
// sample handle into the pointer these take.
struct Sample3D;                 // opaque: the provider's voice record
using Sample = Sample3D*;        // a sample handle
using Object = uint32_t;         // an object handle points at a kind word
using EosCallback = void(KEV_CALL*)(uintptr_t client);

// A sample handle is also an object handle: the record starts with its kind word.
inline Object* as_object(Sample s) { return reinterpret_cast<Object*>(s); }

// The signature in each member's type is the one its calls are made with, and the lookup goes by
// name alone, so a type changed here must still match the provider's function. A new entry needs
// both a member and a bind line; without the bind it is neither looked up nor counted as missing.
struct Api3D {
  // "TOL 3D audio services"
  Entry<uintptr_t(int32_t)> query_attribute;
  Entry<int32_t()> startup;
  Entry<const char*()> error;
  Entry<int32_t()> shutdown;
  Entry<int32_t(uint32_t, int32_t)> set_provider_preference;
  Entry<int32_t(int32_t)> activate;
  Entry<Sample()> allocate;
  Entry<void(Sample)> release, start, stop, resume, end;
  Entry<int32_t(Sample, const SampleInfo*)> set_data;
  Entry<void(Sample, int32_t)> set_volume;
  Entry<void(Sample, uint32_t)> set_playback_rate, set_offset;
  Entry<void(Sample, int32_t)> set_loop_count;
  Entry<void(Sample, int32_t, int32_t)> set_loop_block;
  Entry<uint32_t(Sample)> status;
  Entry<int32_t(Sample)> volume;
  Entry<uint32_t(Sample)> playback_rate, offset, length;
  Entry<int32_t(Sample)> loop_count;
  Entry<void(Sample, float, float)> set_distances;
  Entry<void(Sample, float*, float*)> distances;
  Entry<int32_t()> active_count;
  Entry<Object*()> open_listener, open_object;
  Entry<void(Object*)> close_listener, close_object;
  Entry<void(Object*, float, float, float)> set_position;
  Entry<void(Object*, float, float, float, float)> set_velocity;
  Entry<void(Object*, float, float, float)> set_velocity_vector;
  Entry<void(Object*, float, float, float, float, float, float)> set_orientation;
  Entry<void(Object*, float*, float*, float*)> position, velocity;
  Entry<void(Object*, float*, float*, float*, float*, float*, float*)> orientation;
  Entry<void(Object*, float)> update_position;
  Entry<void(Object*, int32_t)> auto_update_position;
  // "TOL 3D sample services"
  Entry<EosCallback(uintptr_t, Sample, EosCallback)> set_eos;
  Entry<int32_t(Sample, int32_t)> sample_query_attribute;
  Entry<int32_t(Sample, uint32_t, int32_t)> set_sample_preference;
  Entry<void(int32_t)> set_speaker_type;
  Entry<int32_t()> speaker_type;
  Entry<void(Sample, float)> set_obstruction, set_occlusion;
  Entry<float(Sample)> obstruction, occlusion;
  Entry<void(Sample, float, float, int32_t)> set_cone;
  Entry<void(Sample, float*, float*, int32_t*)> cone;

  // The order of these lines is the order in which missing() names the entries. The counter and
  // the text that bind updates are initialized before this body runs, although they are declared
  // last.
  explicit Api3D(const Provider& p) {
    bind(p, query_attribute, "PROVIDER_query_attribute");
    bind(p, startup, "KEV_startup");
    bind(p, error, "KEV_error");
    bind(p, shutdown, "KEV_shutdown");
    bind(p, set_provider_preference, "KEV_set_provider_preference");
    bind(p, activate, "KEV_activate");
    bind(p, allocate, "KEV_allocate_3D_sample_handle");
    bind(p, release, "KEV_release_3D_sample_handle");
    bind(p, start, "KEV_start_3D_sample");
    bind(p, stop, "KEV_stop_3D_sample");
    bind(p, resume, "KEV_resume_3D_sample");
    bind(p, end, "KEV_end_3D_sample");
    bind(p, set_data, "KEV_set_3D_sample_data");
    // Setter and getter names differ by little, as in KEV_set_3D_sample_volume and
    // KEV_3D_sample_volume; a mix-up finds an existing function, so missing() stays silent and the
    // call goes out with the wrong signature.
    bind(p, set_volume, "KEV_set_3D_sample_volume");
    bind(p, set_playback_rate, "KEV_set_3D_sample_playback_rate");
    bind(p, set_offset, "KEV_set_3D_sample_offset");
    bind(p, set_loop_count, "KEV_set_3D_sample_loop_count");
    bind(p, set_loop_block, "KEV_set_3D_sample_loop_block");
    bind(p, status, "KEV_3D_sample_status");
    bind(p, volume, "KEV_3D_sample_volume");
    bind(p, playback_rate, "KEV_3D_sample_playback_rate");
    bind(p, offset, "KEV_3D_sample_offset");
    bind(p, length, "KEV_3D_sample_length");
    bind(p, loop_count, "KEV_3D_sample_loop_count");
    bind(p, set_distances, "KEV_set_3D_sample_distances");
    bind(p, distances, "KEV_3D_sample_distances");
    bind(p, active_count, "KEV_active_3D_sample_count");
    bind(p, open_listener, "KEV_3D_open_listener");
    bind(p, close_listener, "KEV_3D_close_listener");
    bind(p, open_object, "KEV_3D_open_object");
    bind(p, close_object, "KEV_3D_close_object");
    bind(p, set_position, "KEV_set_3D_position");
    bind(p, set_velocity, "KEV_set_3D_velocity");
    bind(p, set_velocity_vector, "KEV_set_3D_velocity_vector");
    bind(p, set_orientation, "KEV_set_3D_orientation");
    bind(p, position, "KEV_3D_position");
    bind(p, velocity, "KEV_3D_velocity");
    bind(p, orientation, "KEV_3D_orientation");
    bind(p, update_position, "KEV_3D_update_position");
    bind(p, auto_update_position, "KEV_3D_auto_update_position");
    bind(p, set_eos, "KEV_set_3D_EOS");
    bind(p, sample_query_attribute, "KEV_3D_sample_query_attribute");
    // Here 3D comes before set, unlike in the other sample setters; the lookup needs the
    // provider's exact spelling.
    bind(p, set_sample_preference, "KEV_3D_set_sample_preference");
    bind(p, set_speaker_type, "KEV_set_3D_speaker_type");
    bind(p, speaker_type, "KEV_3D_speaker_type");
    bind(p, set_obstruction, "KEV_set_3D_sample_obstruction");
    bind(p, obstruction, "KEV_3D_sample_obstruction");
    bind(p, set_occlusion, "KEV_set_3D_sample_occlusion");
    bind(p, occlusion, "KEV_3D_sample_occlusion");
    bind(p, set_cone, "KEV_set_3D_sample_cone");
    bind(p, cone, "KEV_3D_sample_cone");
  }

  // Empty when every entry was found, else the names of the first five missing and
  // how many more (a wrong library lacks them all).
  std::string missing() const {
    // With 7 entries not found this gives five names and "and 2 more"; with all 51 not found, "and
    // 46 more". At exactly five the list is complete and nothing is added.
    return missed_ <= kNamed ? missing_
                             : missing_ + " and " + std::to_string(missed_ - kNamed) + " more";
  }
  bool complete() const { return missed_ == 0; }

 private:
  static constexpr int kNamed = 5;
  // Sig is deduced from the member passed in, so a bind line need not repeat the signature.
  template <class Sig>
  void bind(const Provider& p, Entry<Sig>& e, const char* name) {
    e = p.entry<Sig>(name);
    // The && raises the count only for an empty entry, and it keeps rising past five after names
    // stop being added, which missing() relies on for its remainder.
    if (!e && ++missed_ <= kNamed) missing_ += (missing_.empty() ? "" : ", ") + std::string(name);
  }
  std::string missing_;
  int missed_ = 0;
};

}  // namespace tol32
