# Host and DirectSound doubles that log nothing and allocate nothing, with the host
# stand-in's own preferences and lock: the stream benchmark and the no-allocation test
# link the provider's objects against them.
add_library(quiet_doubles STATIC ${CMAKE_CURRENT_LIST_DIR}/quiet/quiet_host.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/quiet/quiet_dsound.cpp
                                 ${PROJECT_SOURCE_DIR}/host/preferences.cpp
                                 ${PROJECT_SOURCE_DIR}/host/locks.cpp)
target_include_directories(quiet_doubles PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quiet_doubles PUBLIC Threads::Threads)
