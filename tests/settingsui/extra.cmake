target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_settingsui)
