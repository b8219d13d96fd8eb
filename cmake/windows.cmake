# The real artifact: a 32-bit provider DLL importing the host from tol32.dll.

# Import library for tol32.dll with the plain export names (dlltool -k keeps the
# __stdcall decoration for the linker and drops it from the names looked up).
find_program(DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool i686-w64-mingw32-dlltool REQUIRED)
set(TOL32_IMPORT_LIB ${CMAKE_BINARY_DIR}/libtol32_imports.a)
add_custom_command(
  OUTPUT ${TOL32_IMPORT_LIB}
  COMMAND ${DLLTOOL} -k -d ${PROJECT_SOURCE_DIR}/platform/tol32_imports.def -l ${TOL32_IMPORT_LIB}
  DEPENDS ${PROJECT_SOURCE_DIR}/platform/tol32_imports.def
  COMMENT "Import library for tol32.dll")
add_custom_target(tol32_imports DEPENDS ${TOL32_IMPORT_LIB})

add_library(kev3d SHARED ${PROVIDER_SOURCES})
add_dependencies(kev3d tol32_imports)
target_include_directories(kev3d PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(kev3d PROPERTIES PREFIX "" OUTPUT_NAME kev3d)
# The host reaches the provider only through DllMain and its tables: export nothing.
target_link_options(kev3d PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at
                    -Wl,--exclude-all-symbols)
target_link_libraries(kev3d PRIVATE ${TOL32_IMPORT_LIB} dxguid winmm)

foreach(dir host tools tests)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/windows.cmake)
    include(${PROJECT_SOURCE_DIR}/${dir}/windows.cmake)
  endif()
endforeach()
