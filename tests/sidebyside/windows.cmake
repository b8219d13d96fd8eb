# ds3d_table.exe: the side-by-side scenario table on the machine's own DirectSound3D.
add_executable(ds3d_table ${CMAKE_CURRENT_LIST_DIR}/ds3d_table_win.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/ds3d_table.cpp)
target_include_directories(ds3d_table PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(ds3d_table PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(ds3d_table PRIVATE dsound dxguid winmm)
