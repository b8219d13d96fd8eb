# Real-time playback: the whole stack on a sound server's device against OpenAL Soft's
# own device playing the same voices, and the wake-ups of each thread.
if(TARGET tol32 AND TARGET kev3d)
  find_package(CLI11 REQUIRED)
  add_executable(realtime_bench ${CMAKE_CURRENT_LIST_DIR}/realtime_bench.cpp)
  target_include_directories(realtime_bench PRIVATE ${PROJECT_SOURCE_DIR} ${OPENAL_INCLUDE_DIR})
  target_link_libraries(realtime_bench PRIVATE tol32 ${OPENAL_LIBRARY} CLI11::CLI11 Threads::Threads)
  add_dependencies(realtime_bench kev3d)
endif()
