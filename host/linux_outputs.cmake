# The host's outputs on Linux: the DirectSound stand-in on the renderer's loopback
# engine, offline, or in real time on a sound server's device (libpulse) or on none.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
target_sources(tol32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/output_openal.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/offline.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/devices.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/device_render.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/output_pulse.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/output_null.cpp)
# libpulse is loaded at the first device (output_pulse.cpp): its headers alone here.
target_link_libraries(tol32 PRIVATE dsound_openal)
target_include_directories(tol32 PRIVATE ${LIBPULSE_INCLUDE_DIRS})
# The test builds can stall the device's render on purpose (KEV3D_TEST_STALL_RENDER).
target_compile_definitions(tol32 PRIVATE $<$<NOT:$<CONFIG:Release>>:KEV3D_TEST_HOOKS>)
