# The host's outputs on Linux: the DirectSound stand-in on the renderer, in real
# time on the default device or offline on a loopback device.
target_sources(tol32 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/output_openal.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/offline.cpp)
target_link_libraries(tol32 PRIVATE dsound_openal)
