# kvl_plugin_module(<target> OUTPUT_NAME <name> OUTPUT_DIR <dir> SOURCES ... [LIBS ...])
# Builds one plug-in module: a shared library loaded at run time, named
# exactly <name>.so (no "lib" prefix). Only HYGetModuleController is
# exported: the module is compiled with hidden visibility and the code of
# the static libraries it links stays local to it, so two modules (or a
# module and the host) never bind to each other's copies.
include_guard(GLOBAL)

function(kvl_plugin_module target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    AUTOMOC ON)
  # A module sees the contract and the rooms of the libraries it links.
  target_link_libraries(${target} PRIVATE kvl_contract ${ARG_LIBS})
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" ${KVL_NO_UNDEFINED})
endfunction()

# kvl_bundled_plugin(<target> [OUTPUT_NAME <name>] [DEPENDS <targets>...])
# One of the plug-in modules we ship, from the folder plugins/<target>:
# every .cpp and .h of that folder, built as bin/plugins/<name>.so (<name>
# is the target's name unless given) over the plug-ins' common code.
# DEPENDS names what must be built with it (the programs it starts).
function(kvl_bundled_plugin target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "DEPENDS" ${ARGN})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${target})
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  kvl_plugin_module(${target}
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    OUTPUT_DIR ${KVL_BIN_DIR}/plugins
    SOURCES ${_sources}
    LIBS kvl_plugins_common kvl_foundation kvl_platform)
  # Its own folder is a room of its own: no module sees another's headers.
  file(RELATIVE_PATH _room ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  kvl_room_include(${_room} _room_include)
  target_include_directories(${target} PRIVATE ${_room_include})
  set_property(GLOBAL APPEND PROPERTY KVL_BUNDLED_PLUGINS ${target})
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
endfunction()
