# korvo_module(<target> <folder> [DEPS ...] [PRIVATE_DEPS ...] [PUBLIC_HEADERS <name or glob> ...]):
# the library of every .cpp file of one folder under src/. DEPS is the layer table: a module
# links the modules it may use, and tools/check-layers.py reads the same lines.
#
# Headers are included by module path everywhere ("daemon/daemon.hpp"). The module's own
# sources see every header of its folder; a module that links it sees only the headers
# named in PUBLIC_HEADERS. Each sees them through a folder of links in the build tree, so
# an include of another module's private header fails to build.
function(korvo_module name dir)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;PUBLIC_HEADERS" ${ARGN})
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/src ${dir})
  set(_root ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root}/own/${_rel} ${_root}/public/${_rel})
  set(_public)
  foreach(pattern IN LISTS M_PUBLIC_HEADERS)
    file(GLOB _match ${dir}/${pattern})
    if(NOT _match)
      message(FATAL_ERROR "${name}: no header ${pattern} in ${dir}")
    endif()
    list(APPEND _public ${_match})
  endforeach()
  file(GLOB _headers CONFIGURE_DEPENDS ${dir}/*.hpp)
  foreach(h IN LISTS _headers)
    get_filename_component(_file ${h} NAME)
    file(CREATE_LINK ${h} ${_root}/own/${_rel}/${_file} SYMBOLIC)
    if(h IN_LIST _public)
      file(CREATE_LINK ${h} ${_root}/public/${_rel}/${_file} SYMBOLIC)
    endif()
  endforeach()

  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_root}/public)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PRIVATE ${_root}/own PUBLIC ${_root}/public)
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE korvo_warnings ${M_PRIVATE_DEPS})
endfunction()
