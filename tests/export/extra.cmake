# The export tests run against companies of the simulated ERP, made with the
# ERP tests' company fixture.
target_sources(${KVL_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/erp/erpcompany.cpp)
target_include_directories(${KVL_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/erp)
add_dependencies(${KVL_TEST_TARGET} adk erpsim)
# Expected export files.
target_compile_definitions(${KVL_TEST_TARGET} PRIVATE KVL_EXPORT_GOLDEN="${CMAKE_SOURCE_DIR}/tests/export/golden")
