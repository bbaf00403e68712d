target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_settingsui)
# A rule deleted or renamed in the dialog still runs its step: the fake module.
include(${CMAKE_SOURCE_DIR}/tests/fixtures/fakeplugin/fakeplugin.cmake)
# A step's settings panel is the real folder module's, from the build tree.
add_dependencies(${KVL_TEST_TARGET} plugin_get_dir)
