# The provider's own code, the same on every platform.
set(PROVIDER_SOURCES
  platform/bracket.cpp
  platform/callbacks_in_flight.cpp
  platform/clock.cpp
  platform/dsound_guids.cpp
  platform/host_time.cpp
  platform/new_file.cpp
  provider/activation.cpp
  provider/attributes.cpp
  provider/entry.cpp
  provider/recording.cpp
  provider/tables.cpp
  space/placement.cpp
  trace/file_sink.cpp
  trace/format.cpp
  trace/recorder.cpp
  space/updater.cpp
  voice/binding.cpp
  voice/gate.cpp
  voice/loudness.cpp
  voice/playback.cpp
  voice/pool.cpp
  voice/refill.cpp
  voice/stream_params.cpp
  voice/stream_service.cpp
)
list(TRANSFORM PROVIDER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
