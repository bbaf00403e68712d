include(${CMAKE_SOURCE_DIR}/tests/fixtures/fakeplugin/fakeplugin.cmake)
# The end-to-end rule runs load the real folder modules of the build tree.
add_dependencies(${KVL_TEST_TARGET} plugin_get_dir plugin_put_dir)
# The command-line script runs start the program itself.
add_dependencies(${KVL_TEST_TARGET} kvarnlink)
include(${CMAKE_SOURCE_DIR}/tests/fixtures/minimalplugin/minimalplugin.cmake)
