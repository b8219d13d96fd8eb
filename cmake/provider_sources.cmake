# The provider's own code, the same on every platform.
set(PROVIDER_SOURCES
  platform/bracket.cpp
  platform/callbacks_in_flight.cpp
  platform/clock.cpp
  platform/dsound_guids.cpp
  platform/host_time.cpp
  platform/library_thread.cpp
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
  trace/stored_samples.cpp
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

# XXH3 (Debian's libxxhash-dev), used inline by the recorder, so no library is linked:
# the header alone is copied into a folder of its own, which the Windows build can
# include without the rest of the system's headers.
find_file(KEV_XXHASH_HEADER xxhash.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
configure_file(${KEV_XXHASH_HEADER} ${CMAKE_BINARY_DIR}/xxhash/xxhash.h COPYONLY)
set(PROVIDER_XXHASH_INCLUDE ${CMAKE_BINARY_DIR}/xxhash)
set_source_files_properties(${PROJECT_SOURCE_DIR}/trace/stored_samples.cpp PROPERTIES
                            INCLUDE_DIRECTORIES ${PROVIDER_XXHASH_INCLUDE})
