include(${CMAKE_SOURCE_DIR}/tests/fixtures/fakeplugin/fakeplugin.cmake)
# The end-to-end rule runs load the real folder modules of the build tree.
add_dependencies(${KVL_TEST_TARGET} plugin_get_dir plugin_put_dir plugin_transform_xstyle)
# The command-line script runs start the program itself.
add_dependencies(${KVL_TEST_TARGET} kvarnlink)
include(${CMAKE_SOURCE_DIR}/tests/fixtures/minimalplugin/minimalplugin.cmake)
# The script API runs its entries against a company of the simulated ERP,
# with the import tests' fixture; the plug-in settings are the plug-ins'
# common code.
target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_test_import kvl_plugins_common)
find_package(Qt6 REQUIRED COMPONENTS Network)
target_link_libraries(${KVL_TEST_TARGET} PRIVATE Qt6::Network)
