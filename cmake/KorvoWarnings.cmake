# Warnings for our own targets only; third-party headers come in as system headers.
add_library(korvo_warnings INTERFACE)
target_compile_options(korvo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wnull-dereference -Wimplicit-fallthrough -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
# A build with the test seams is a developer's or CI's build: there a warning fails it. A
# user's build with a newer compiler does not fail on that compiler's new warnings.
option(KORVO_WERROR "Treat warnings as errors in our own targets" ${KORVO_TEST_HOOKS})
if(KORVO_WERROR)
  target_compile_options(korvo_warnings INTERFACE -Werror)
endif()

# Headers of src/ are included by module path ("url/url.hpp", "shell/app.hpp").
add_library(korvo_src_includes INTERFACE)
target_include_directories(korvo_src_includes INTERFACE ${PROJECT_SOURCE_DIR}/src)

# korvo_module(<name> <dir> [DEPS ...] [PRIVATE_DEPS ...]): a library of every .cpp file
# of <dir>. A module whose sources have not landed yet is an empty interface target.
function(korvo_module name dir)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE korvo_src_includes ${M_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  target_link_libraries(${name} PUBLIC korvo_src_includes ${M_DEPS} PRIVATE korvo_warnings ${M_PRIVATE_DEPS})
endfunction()
