include(${CMAKE_SOURCE_DIR}/tests/fixtures/fakeplugin/fakeplugin.cmake)
# The FTP modules and the folder modules of the build tree, and our FTP server.
add_dependencies(${KVL_TEST_TARGET} plugin_get_netftp plugin_put_netftp plugin_get_dir plugin_put_dir)
target_compile_definitions(${KVL_TEST_TARGET} PRIVATE
  KVL_FTPSERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ftpserver.py")
target_include_directories(${KVL_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/automation)
# The rule runs go through the host side of the plug-ins.
target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_automation)
# The kill sweep of whole rule runs also sends and fetches over SFTP.
target_sources(${KVL_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugins/sftp/testsshd.cpp)
target_include_directories(${KVL_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/plugins/sftp)
add_dependencies(${KVL_TEST_TARGET} kvarnlink sftprelay plugin_get_sftp plugin_put_sftp plugin_transform_xstyle)
# It runs the program itself on a company of the simulated ERP.
target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_test_erp)
# Each of the rule kill sweeps runs the program a few hundred times: minutes
# on a loaded machine.
set(KVL_TEST_TIMEOUT 900)
