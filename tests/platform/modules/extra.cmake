include(${CMAKE_SOURCE_DIR}/tests/fixtures/fakeplugin/fakeplugin.cmake)
include(${CMAKE_SOURCE_DIR}/tests/fixtures/othercontract/othercontract.cmake)
