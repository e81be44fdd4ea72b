# Build settings. Each is a cache variable whose default can also come from the
# environment at configure time. They are baked into one generated header that one
# source file reads (src/main/exe/build_settings.cpp), so a variant executable with other
# values costs one small compile.

function(korvo_setting name default doc)
  if(DEFINED ENV{${name}} AND NOT DEFINED CACHE{${name}})
    set(default "$ENV{${name}}")
  endif()
  set(${name} "${default}" CACHE STRING "${doc}")
endfunction()

korvo_setting(VITE_API_BASE_URL "https://api.korvo.example" "API base of the service (API_BASE)")
korvo_setting(KORVO_PAGE_API_BASE "${VITE_API_BASE_URL}" "API base the embedded page was built against")
korvo_setting(KORVO_URL "${VITE_API_BASE_URL}" "Sign-in target of the service's web app")
korvo_setting(KORVO_DESKTOP_CSP_CONNECT_SRC "https://*.objects.korvo.example" "Extra connect-src sources, blank separated")
korvo_setting(KORVO_BUILD_MODE "bundled" "Build mode printed at start")
korvo_setting(KORVO_DIST_DIR "${CMAKE_CURRENT_SOURCE_DIR}/page" "Page folder to embed")
korvo_setting(KORVO_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTQ5NzNEMDNBMDI2MEFFNwpSV1RuQ2lhZ0F6MlhWSytibm1jSUlNRmZHUkNUVHh5WDNoNkNvbmNTVll4Mkg5dTRwZTcvbmQ2Mwo="
  "Minisign public key (base64 of the key file) that verifies updates")
korvo_setting(KORVO_BUNDLE_TYPE "deb" "Package kind this build is shipped as")
korvo_setting(KORVO_RESOURCE_DIR "" "Resource folder; empty means 'resources' beside the executable")
korvo_setting(KORVO_LICENSE_NAME "Apache-2.0" "Licence named in the about record")
korvo_setting(KORVO_UPDATER_ENDPOINT "" "Update manifest URL template (test builds only)")
korvo_setting(KORVO_TEST_BAD_VERSION "" "A version text that does not parse (test builds only)")
korvo_setting(KORVO_INSTALLER_URL
  "https://code.korvo.example/korvo/korvo/releases/download/korvo-v0.1.29/korvo-installer.sh"
  "HTTPS address of the command-line tool's installer script")
korvo_setting(KORVO_INSTALLER_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
  "SHA-256 of that installer script, 64 lower-case hexadecimal digits")
# The installer only runs when its digest matches; a malformed pin would never match, so it
# is refused here rather than shipped.
string(LENGTH "${KORVO_INSTALLER_SHA256}" _digest_length)
if(NOT KORVO_INSTALLER_SHA256 MATCHES "^[0-9a-f]+$" OR NOT _digest_length EQUAL 64)
  message(FATAL_ERROR "KORVO_INSTALLER_SHA256 must be 64 lower-case hexadecimal digits")
endif()
if(NOT KORVO_INSTALLER_URL MATCHES "^https://")
  message(FATAL_ERROR "KORVO_INSTALLER_URL must be an https:// address")
endif()

if(NOT DEFINED CACHE{KORVO_OSS_SHA})
  set(_sha "")
  execute_process(COMMAND git -C "${KORVO_DIST_DIR}" log -1 --format=%H -- .
                  OUTPUT_VARIABLE _sha OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT _sha MATCHES "^[0-9a-f]+$")
    set(_sha "0000000000000000000000000000000000000000")
  endif()
  korvo_setting(KORVO_OSS_SHA "${_sha}" "Commit of the page source (40 hex digits)")
endif()

set(KORVO_SETTING_NAMES
  VITE_API_BASE_URL KORVO_PAGE_API_BASE KORVO_URL KORVO_DESKTOP_CSP_CONNECT_SRC KORVO_BUILD_MODE
  KORVO_OSS_SHA KORVO_UPDATER_PUBKEY KORVO_BUNDLE_TYPE KORVO_RESOURCE_DIR KORVO_LICENSE_NAME
  KORVO_UPDATER_ENDPOINT KORVO_TEST_BAD_VERSION KORVO_INSTALLER_URL KORVO_INSTALLER_SHA256)

# korvo_c_string(<out-var> <text>): <text> as a C++ string literal that holds exactly its
# bytes, whatever they are: printable ASCII stands as it is (so a placeholder can still be
# found and replaced in the header), the quotation mark and the backslash are escaped, and
# every other byte, line breaks and non-ASCII included, is written as a three-digit octal
# escape, which no following character can extend. So is the question mark, which would
# otherwise start what the compiler warns of as a trigraph.
function(korvo_c_string out text)
  if(text MATCHES "^[] !#->@-[^-~]*$")
    set(${out} "\"${text}\"" PARENT_SCOPE)
    return()
  endif()
  string(HEX "${text}" hex)
  string(REGEX MATCHALL ".." bytes "${hex}")
  set(literal "\"")
  foreach(byte IN LISTS bytes)
    math(EXPR code "0x${byte}")
    if(code EQUAL 34 OR code EQUAL 92)
      string(ASCII ${code} char)
      string(APPEND literal "\\${char}")
    elseif(code GREATER_EQUAL 32 AND code LESS 127 AND NOT code EQUAL 63)
      string(ASCII ${code} char)
      string(APPEND literal "${char}")
    else()
      math(EXPR high "${code} / 64")
      math(EXPR middle "${code} / 8 % 8")
      math(EXPR low "${code} % 8")
      string(APPEND literal "\\${high}${middle}${low}")
    endif()
  endforeach()
  set(${out} "${literal}\"" PARENT_SCOPE)
endfunction()

# korvo_settings_header(<out-dir> [NAME=VALUE ...]): writes <out-dir>/korvo_build_settings.h
# with the current settings, overridden by the given pairs.
function(korvo_settings_header out_dir)
  foreach(n IN LISTS KORVO_SETTING_NAMES)
    set(_v_${n} "${${n}}")
  endforeach()
  foreach(pair IN LISTS ARGN)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} n)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${pair}" ${start} -1 v)
    set(_v_${n} "${v}")
  endforeach()
  set(body "// Generated by CMake; edit the cache variables instead.\n#pragma once\n")
  foreach(n IN LISTS KORVO_SETTING_NAMES)
    korvo_c_string(literal "${_v_${n}}")
    string(APPEND body "#define KORVO_SETTING_${n} ${literal}\n")
  endforeach()
  if(KORVO_TEST_HOOKS)
    string(APPEND body "#define KORVO_SETTING_TEST_HOOKS 1\n")
  else()
    string(APPEND body "#define KORVO_SETTING_TEST_HOOKS 0\n")
  endif()
  file(WRITE "${out_dir}/korvo_build_settings.h.new" "${body}")
  configure_file("${out_dir}/korvo_build_settings.h.new" "${out_dir}/korvo_build_settings.h" COPYONLY)
endfunction()

# korvo_resource_folder(<dir>): the resource folder of a program built into <dir>, as a build
# with an empty KORVO_RESOURCE_DIR finds it ("resources" beside the executable), holding the
# licence text of the about record: the repository's LICENSE as licenses/korvo-LICENSE.txt.
function(korvo_resource_folder dir)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${dir}/resources/licenses/korvo-LICENSE.txt COPYONLY)
endfunction()
