# The XSL plug-in's code is compiled in, so the tests can shorten its wait
# for an outside processor; method 1 runs our msxsl of the build tree.
target_sources(${KVL_TEST_TARGET} PRIVATE
  ${CMAKE_SOURCE_DIR}/plugins/plugin_transform_xstyle/plgxfromxsldm.cpp
  ${CMAKE_SOURCE_DIR}/plugins/plugin_transform_xstyle/visualplugin.cpp)
add_dependencies(${KVL_TEST_TARGET} msxsl)
