# The renderer: mapped ring against a queue pump, and the demo render's real-time factor.
if(TARGET dsound_openal)
  add_executable(ring_strategy_bench ${CMAKE_CURRENT_LIST_DIR}/ring_strategy.cpp)
  target_link_libraries(ring_strategy_bench PRIVATE dsound_openal benchmark::benchmark)
endif()
if(TARGET kev3d-render)
  add_executable(render_demo_bench ${CMAKE_CURRENT_LIST_DIR}/render_demo.cpp)
  target_compile_definitions(render_demo_bench PRIVATE
                             KEV3D_RENDER_PATH="$<TARGET_FILE:kev3d-render>")
  target_link_libraries(render_demo_bench PRIVATE benchmark::benchmark)
  add_dependencies(render_demo_bench kev3d-render)
endif()
