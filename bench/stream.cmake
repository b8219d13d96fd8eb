# The stream path: one half refill, and a service tick over sixteen playing voices.
if(TARGET test_support)
  add_executable(stream_bench ${CMAKE_CURRENT_LIST_DIR}/stream_bench.cpp
                              $<TARGET_OBJECTS:provider_obj>)
  target_link_libraries(stream_bench PRIVATE test_support benchmark::benchmark)
endif()
