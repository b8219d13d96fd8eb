# The host stand-in's sources shared by every platform.
set(TOL32_SOURCES broker.cpp digital.cpp error_text.cpp locks.cpp preferences.cpp providers.cpp
    timers.cpp)
list(TRANSFORM TOL32_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
