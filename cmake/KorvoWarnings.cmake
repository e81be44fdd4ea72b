# Warnings for our own targets only; third-party headers come in as system headers.
add_library(korvo_warnings INTERFACE)
target_compile_options(korvo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wnull-dereference -Wimplicit-fallthrough -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
# A build with the test seams is a developer's or CI's build: there a warning fails it. A
# user's build with a newer compiler does not fail on that compiler's new warnings.
option(KORVO_WERROR "Treat warnings as errors in our own targets" ${KORVO_TEST_HOOKS})
# The link counts too: with link-time optimisation (a release) g++ compiles again there and
# warns of what it sees only across files, such as a type defined differently in two
# (-Wodr).
if(KORVO_WERROR)
  target_compile_options(korvo_warnings INTERFACE -Werror)
  target_link_options(korvo_warnings INTERFACE -Werror)
endif()

# Tests, tools and benchmarks see every header of src/ by module path ("url/url.hpp"): they
# test a module's insides too. Modules see only their dependencies' public headers
# (korvo_module, cmake/KorvoModule.cmake).
add_library(korvo_src_includes INTERFACE)
target_include_directories(korvo_src_includes INTERFACE ${PROJECT_SOURCE_DIR}/src)
