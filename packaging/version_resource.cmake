# Windows binaries: a version resource each, from the one project version, and no
# debug sections in a release build.
enable_language(RC)

# kev3d_version_resource(TARGET DESCRIPTION): compiles a VERSIONINFO naming the
# target's file and its description into the target; a release link strips it.
function(kev3d_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KEV3D_RC_TYPE VFT_APP)
    set(suffix .exe)
  else()
    set(KEV3D_RC_TYPE VFT_DLL)
    set(suffix .dll)
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(KEV3D_RC_NAME ${name})
  set(KEV3D_RC_FILE ${name}${suffix})
  set(KEV3D_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/resources/${name}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The static runtime brings its own debug sections: a release ships without them.
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
endfunction()

kev3d_version_resource(kev3d "kev3d 3D positional-audio provider")
kev3d_version_resource(tol32 "kev3d demo host audio library")
kev3d_version_resource(kev3d_play "kev3d demo player")
