# The export tests run against companies of the simulated ERP.
target_link_libraries(${KVL_TEST_TARGET} PRIVATE kvl_test_erp kvl_test_company)
# Expected export files.
target_compile_definitions(${KVL_TEST_TARGET} PRIVATE KVL_EXPORT_GOLDEN="${CMAKE_SOURCE_DIR}/tests/export/golden")
