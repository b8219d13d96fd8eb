# Test programs of the Windows build: each folder of tests may add its own.
file(GLOB KEV3D_TEST_WINDOWS_PARTS ${CMAKE_CURRENT_LIST_DIR}/*/windows.cmake)
foreach(part ${KEV3D_TEST_WINDOWS_PARTS})
  include(${part})
endforeach()
