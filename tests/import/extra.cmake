# The import tests run against companies of the simulated ERP.
target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_test_import)
