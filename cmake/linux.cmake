# Native build: the provider as an object library for the tests and as a shared
# object loaded by the host stand-in, the stand-ins themselves, tests and tools.

add_library(provider_obj OBJECT ${PROVIDER_SOURCES})
target_include_directories(provider_obj PUBLIC ${PROJECT_SOURCE_DIR})
# No GNU unique symbols (GCC makes the standard library's inline statics unique): the
# dynamic loader never unloads a library that is the first to define one, and a
# provider freed and loaded again would keep its old state and its old registrations.
set(KEV3D_UNLOADABLE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
target_compile_options(provider_obj PRIVATE -fvisibility=hidden ${KEV3D_UNLOADABLE})

find_package(Threads REQUIRED)

foreach(dir dsound host trace)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()

# The provider shared object resolves the host functions from libtol32.so.
if(TARGET tol32)
  add_library(kev3d SHARED $<TARGET_OBJECTS:provider_obj> provider/so_entry.cpp)
  target_include_directories(kev3d PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(kev3d PRIVATE -fvisibility=hidden ${KEV3D_UNLOADABLE})
  target_link_libraries(kev3d PRIVATE tol32)
endif()

foreach(dir tools tests bench)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
