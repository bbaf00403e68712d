# Fake ERP libraries for the binding tests: one source, built in variants that
# lack chosen exports, each as libadk.so in a folder of its own.
set(_fakeadk_root ${CMAKE_BINARY_DIR}/tests/fakeadk)
foreach(_v full no42 nofind no44 novariant)
  add_library(fakeadk_${_v} SHARED ${CMAKE_SOURCE_DIR}/tests/fixtures/fakeadk/fakeadk.cpp)
  target_include_directories(fakeadk_${_v} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(fakeadk_${_v} PRIVATE FAKEADK_VARIANT_${_v})
  set_target_properties(fakeadk_${_v} PROPERTIES
    OUTPUT_NAME adk
    LIBRARY_OUTPUT_DIRECTORY ${_fakeadk_root}/${_v})
  add_dependencies(${KVL_TEST_TARGET} fakeadk_${_v})
endforeach()
target_compile_definitions(${KVL_TEST_TARGET} PRIVATE KVL_FAKEADK_DIR="${_fakeadk_root}")
target_link_libraries(${KVL_TEST_TARGET} PRIVATE ${CMAKE_DL_LIBS})
# Companies of the simulated ERP of the build tree.
target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_test_erp)
