# The stream path: one half refill and a service tick over sixteen playing voices,
# against doubles that log and allocate nothing, each beside its bound.
if(TARGET provider_obj)
  add_executable(stream_bench ${CMAKE_CURRENT_LIST_DIR}/stream_bench.cpp
                              $<TARGET_OBJECTS:provider_obj>)
  target_link_libraries(stream_bench PRIVATE quiet_doubles benchmark::benchmark)
endif()
