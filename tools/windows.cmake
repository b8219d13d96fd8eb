# kev3d_play.exe: the Windows demo and test program. It links tol32.dll through the
# application import library and loads the provider DLL by path at run time.
add_executable(kev3d_play ${CMAKE_CURRENT_LIST_DIR}/kev3d_play.cpp)
add_dependencies(kev3d_play tol32 tol32_app_imports kev3d)
target_include_directories(kev3d_play PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(kev3d_play PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(kev3d_play PRIVATE ${TOL32_APP_IMPORT_LIB} winmm)
