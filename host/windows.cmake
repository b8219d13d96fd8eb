# tol32.dll: the host stand-in on Windows, exporting its functions by their plain
# names, and an import library for applications (dlltool -k keeps the __stdcall
# decoration for the linker and drops it from the names looked up).
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)

add_library(tol32 SHARED ${TOL32_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/loader_win.cpp
            ${CMAKE_CURRENT_LIST_DIR}/output_dsound_win.cpp ${CMAKE_CURRENT_LIST_DIR}/dsound_checked_win.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tol32.def)
set_target_properties(tol32 PROPERTIES PREFIX "" OUTPUT_NAME tol32)
target_compile_definitions(tol32 PRIVATE TOL32_BUILDING_HOST)
target_include_directories(tol32 PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(tol32 PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)
target_link_libraries(tol32 PRIVATE dsound dxguid winmm user32)

set(TOL32_APP_IMPORT_LIB ${CMAKE_BINARY_DIR}/libtol32_app.a)
add_custom_command(
  OUTPUT ${TOL32_APP_IMPORT_LIB}
  COMMAND ${DLLTOOL} -k -d ${CMAKE_CURRENT_LIST_DIR}/tol32.def -l ${TOL32_APP_IMPORT_LIB}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tol32.def
  COMMENT "Import library of tol32.dll for applications")
add_custom_target(tol32_app_imports DEPENDS ${TOL32_APP_IMPORT_LIB})
