# kev3d_winstress.exe: the stress of the Windows DLL, run under Wine by the native
# build's tests (tests/winstress/CMakeLists.txt).
add_executable(kev3d_winstress ${CMAKE_CURRENT_LIST_DIR}/winstress_main.cpp)
add_dependencies(kev3d_winstress tol32 tol32_app_imports kev3d)
target_include_directories(kev3d_winstress PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(kev3d_winstress PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(kev3d_winstress PRIVATE ${TOL32_APP_IMPORT_LIB} dxguid)
