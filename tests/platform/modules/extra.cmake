include(${CMAKE_SOURCE_DIR}/tests/fixtures/fakeplugin/fakeplugin.cmake)
