# The SFTP plug-ins' code is compiled in, so the tests can point them at a
# fake transfer program; the rule run loads the real modules of the build
# tree, which start the real sftprelay.
target_sources(${KVL_TEST_TARGET} PRIVATE
  ${CMAKE_SOURCE_DIR}/plugins/plugin_get_sftp/plugin_get_sftpdm.cpp
  ${CMAKE_SOURCE_DIR}/plugins/plugin_get_sftp/visualplugin.cpp
  ${CMAKE_SOURCE_DIR}/plugins/plugin_put_sftp/plugin_moduledm.cpp
  ${CMAKE_SOURCE_DIR}/plugins/plugin_put_sftp/visualplugin.cpp)
include(${CMAKE_SOURCE_DIR}/tests/fixtures/fakeplugin/fakeplugin.cmake)
add_dependencies(${KVL_TEST_TARGET} sftprelay plugin_get_sftp plugin_put_sftp plugin_transform_xstyle plugin_put_dir)
# The rule runs go through the host side of the plug-ins.
target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_automation)
