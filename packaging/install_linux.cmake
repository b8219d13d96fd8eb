# The Linux install: the host library and the provider with versioned SONAMEs, the
# render tool with its reference and examples, the host's client headers, a
# pkg-config file and a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KEV3D_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kev3d)
set(KEV3D_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/kev3d)
# The provider is a plug-in loaded by path: it is found under its SONAME.
set(KEV3D_PROVIDER_FILE libkev3d.so.${PROJECT_VERSION_MAJOR})

foreach(lib tol32 kev3d)
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
                                          SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()
# The provider finds the host library beside it.
set_target_properties(kev3d PROPERTIES INSTALL_RPATH "$ORIGIN")
# The client headers need C++17.
target_compile_features(tol32 INTERFACE cxx_std_17)

install(TARGETS tol32 EXPORT kev3dTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${KEV3D_INCLUDE_DIR})
# An application loads the provider, it never links it: no development symlink.
install(TARGETS kev3d LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)

# The client headers keep their folders, so their own includes resolve.
install(FILES ${PROJECT_SOURCE_DIR}/host/client.h ${PROJECT_SOURCE_DIR}/host/host_app.h
              ${PROJECT_SOURCE_DIR}/host/provider_api.h ${PROJECT_SOURCE_DIR}/host/offline.h
              ${PROJECT_SOURCE_DIR}/host/device.h
        DESTINATION ${KEV3D_INCLUDE_DIR}/host)
install(FILES ${PROJECT_SOURCE_DIR}/platform/abi.h ${PROJECT_SOURCE_DIR}/platform/host_api.h
              ${PROJECT_SOURCE_DIR}/platform/dsound_api.h
        DESTINATION ${KEV3D_INCLUDE_DIR}/platform)

if(TARGET kev3d-render)
  file(RELATIVE_PATH provider_from_bin /${CMAKE_INSTALL_BINDIR}
       /${CMAKE_INSTALL_LIBDIR}/${KEV3D_PROVIDER_FILE})
  target_compile_definitions(kev3d-render PRIVATE
                             KEV3D_INSTALLED_PROVIDER="${provider_from_bin}")
  file(RELATIVE_PATH lib_from_bin /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(kev3d-render PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
  install(TARGETS kev3d-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The plot module, a private part of the tool: in the package's own folder.
  set(plot_dir ${CMAKE_INSTALL_LIBDIR}/kev3d)
  file(RELATIVE_PATH plot_from_bin /${CMAKE_INSTALL_BINDIR} /${plot_dir}/kev3d-render-plot.so)
  target_compile_definitions(render_core PRIVATE KEV3D_INSTALLED_PLOT="${plot_from_bin}")
  install(TARGETS kev3d-render-plot LIBRARY DESTINATION ${plot_dir})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/docs/guide.md ${PROJECT_SOURCE_DIR}/docs/trace-format.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The render tool's reference: its manual page, its completion, the scene format and
# the example scenes with their sounds (the sounds' recipe needs sox: not installed).
install(FILES ${PROJECT_SOURCE_DIR}/docs/kev3d-render.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kev3d-render.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kev3d-render)
install(FILES ${PROJECT_SOURCE_DIR}/docs/scene-format.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kev3d)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kev3d/examples
        PATTERN make.sh EXCLUDE)

# pkg-config: compile and link against the host library; `provider` is the plug-in.
file(RELATIVE_PATH KEV3D_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KEV3D_PC_TO_PREFIX "${KEV3D_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/kev3d.pc.in ${CMAKE_BINARY_DIR}/packaging/kev3d.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kev3d.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# find_package(kev3d): kev3d::tol32 and KEV3D_PROVIDER.
install(EXPORT kev3dTargets NAMESPACE kev3d:: DESTINATION ${KEV3D_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/kev3dConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/packaging/kev3dConfig.cmake
                              INSTALL_DESTINATION ${KEV3D_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/kev3dConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/kev3dConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/kev3dConfigVersion.cmake
        DESTINATION ${KEV3D_CMAKE_DIR})
