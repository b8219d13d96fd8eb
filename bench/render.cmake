# The offline render of the whole stack against OpenAL Soft alone on the same scene,
# and the stack without the render tool.
if(TARGET kev3d-render)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(REFERENCE_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  find_package(CLI11 REQUIRED)
  add_executable(openal_reference ${CMAKE_CURRENT_LIST_DIR}/openal_reference.cpp)
  target_include_directories(openal_reference PRIVATE ${PROJECT_SOURCE_DIR} ${OPENAL_INCLUDE_DIR})
  target_link_libraries(openal_reference PRIVATE ${OPENAL_LIBRARY} PkgConfig::REFERENCE_SNDFILE)

  add_executable(stack_render ${CMAKE_CURRENT_LIST_DIR}/stack_render.cpp)
  target_compile_definitions(stack_render PRIVATE KEV3D_PROVIDER_PATH="$<TARGET_FILE:kev3d>")
  target_link_libraries(stack_render PRIVATE tol32 PkgConfig::REFERENCE_SNDFILE)
  add_dependencies(stack_render kev3d)

  add_executable(render_bench ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
  target_compile_definitions(render_bench PRIVATE
                             KEV3D_RENDER_PATH="$<TARGET_FILE:kev3d-render>"
                             OPENAL_REFERENCE_PATH="$<TARGET_FILE:openal_reference>"
                             STACK_RENDER_PATH="$<TARGET_FILE:stack_render>")
  target_link_libraries(render_bench PRIVATE CLI11::CLI11 PkgConfig::REFERENCE_SNDFILE)
  add_dependencies(render_bench kev3d-render openal_reference stack_render)
  # The stack writes the very bytes OpenAL Soft alone writes for the same scene (the
  # plain builds: the sanitizers change no byte of it).
  if(NOT CMAKE_CXX_FLAGS MATCHES "fsanitize")
    add_test(NAME bench.same_wav_as_openal_alone
             COMMAND render_bench --same-only -d 2 -v 1 16)
  endif()

  # What the tool's own work adds to a long render: levels, the sound file and the sheet.
  add_executable(render_extras_bench ${CMAKE_CURRENT_LIST_DIR}/render_extras_bench.cpp)
  target_compile_definitions(render_extras_bench PRIVATE
                             KEV3D_RENDER_PATH="$<TARGET_FILE:kev3d-render>")
  target_link_libraries(render_extras_bench PRIVATE render_core render_plot benchmark::benchmark)
  add_dependencies(render_extras_bench kev3d-render)
  # Every part of it runs and writes its files (a short render: the figures are not
  # the point here).
  if(NOT CMAKE_CXX_FLAGS MATCHES "fsanitize")
    add_test(NAME bench.render_extras_runs COMMAND render_extras_bench --seconds 2)
    set_tests_properties(bench.render_extras_runs PROPERTIES
                         ENVIRONMENT "ALSOFT_DRIVERS=null"
                         PASS_REGULAR_EXPRESSION "default extras \\(levels, WAV, PNG\\)"
                         FAIL_REGULAR_EXPRESSION "ERROR OCCURRED|render_extras_bench: ")
  endif()
endif()
