# Shared build helpers.

# kvl_room_include(<room> <out-var>)
# The include folder of one room: a folder of the build tree that holds only
# a link, named like the room, to the room's source folder. A target sees
# "<room>/header.h" of the rooms whose folders are on its include path (its
# own and those of the libraries it links) and of no other room, so an
# include that reaches into a higher room does not build.
function(kvl_room_include room out)
  string(REPLACE "/" "_" _key "${room}")
  set(_root ${CMAKE_BINARY_DIR}/rooms/${_key})
  get_filename_component(_parent ${_root}/${room} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${room} ${_root}/${room} SYMBOLIC)
  set(${out} ${_root} PARENT_SCOPE)
endfunction()

# kvl_subsystem_library(<target> [DEPS libs...])
# Builds one static library from every .cpp below the current source folder,
# the room. DEPS are the libraries of the rooms it may use: their headers and
# its own are all it sees.
# Subfolders that carry a CMakeLists.txt of their own are left out of the glob
# and added as subdirectories (they build shared libraries, tools or modules).
function(kvl_subsystem_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB_RECURSE _own LIST_DIRECTORIES false CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(_sources "")
  set(_skipdirs "")
  foreach(_cm ${_own})
    get_filename_component(_d ${_cm} DIRECTORY)
    list(APPEND _skipdirs ${_d})
  endforeach()
  foreach(_f ${_all})
    set(_keep TRUE)
    foreach(_d ${_skipdirs})
      string(FIND "${_f}" "${_d}/" _pos)
      if(_pos EQUAL 0)
        set(_keep FALSE)
      endif()
    endforeach()
    if(_keep)
      list(APPEND _sources ${_f})
    endif()
  endforeach()
  list(FILTER _sources INCLUDE REGEX "\\.(cpp|h)$")
  foreach(_x ${ARG_EXCLUDE})
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_x})
  endforeach()
  set(_has_cpp FALSE)
  foreach(_f ${_sources})
    if(_f MATCHES "\\.cpp$")
      set(_has_cpp TRUE)
    endif()
  endforeach()
  if(NOT _has_cpp)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp "// empty room\n")
    list(APPEND _sources ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
  endif()
  add_library(${target} STATIC ${_sources})
  file(RELATIVE_PATH _room ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  kvl_room_include(${_room} _room_include)
  target_include_directories(${target} PUBLIC ${_room_include})
  target_compile_definitions(${target} PUBLIC KVL_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  # Only top-level subfolders with their own CMakeLists are added here;
  # deeper ones are added by their parents.
  foreach(_d ${_skipdirs})
    file(RELATIVE_PATH _rel ${CMAKE_CURRENT_SOURCE_DIR} ${_d})
    if(NOT _rel MATCHES "/")
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
