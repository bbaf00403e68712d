include(${CMAKE_SOURCE_DIR}/tests/fixtures/fakeplugin/fakeplugin.cmake)
# The end-to-end rule runs load the real folder modules of the build tree.
add_dependencies(${KVL_TEST_TARGET} plugin_get_dir plugin_put_dir plugin_transform_xstyle)
# The command-line script runs start the program itself.
add_dependencies(${KVL_TEST_TARGET} kvarnlink)
include(${CMAKE_SOURCE_DIR}/tests/fixtures/minimalplugin/minimalplugin.cmake)
# The script API runs its entries against a company of the simulated ERP,
# with the import tests' fixture.
target_sources(${KVL_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/erp/erpcompany.cpp ${CMAKE_SOURCE_DIR}/tests/import/importfixture.cpp)
target_include_directories(${KVL_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/erp ${CMAKE_SOURCE_DIR}/tests/import)
add_dependencies(${KVL_TEST_TARGET} adk erpsim)
find_package(Qt6 REQUIRED COMPONENTS Network)
target_link_libraries(${KVL_TEST_TARGET} PRIVATE Qt6::Network)
