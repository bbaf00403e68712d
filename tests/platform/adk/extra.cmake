# The tests drive build/bin/libadk.so through its C functions (dlopen) and
# run build/bin/erpsim; the schema test looks at the library's schema too.
add_dependencies(${KVL_TEST_TARGET} adk erpsim)
target_link_libraries(${KVL_TEST_TARGET} PRIVATE adk_core kvl_test_erpsim ${CMAKE_DL_LIBS})
