# guest/mallowbox_guest.cmake: mallowbox_add_guest(), which builds a guest module with
# mallowbox-cc, for the project's own guests and for a game's project elsewhere
# (find_package(mallowbox), or add_subdirectory(<mallowbox>/guest)). Also tells
# whether guests with the C library can be built here: MALLOWBOX_LIBC, and
# MALLOWBOX_LIBC_MISSING says why not (MALLOWBOX_LIBC_SYSROOT and _WASM_OPT: with what;
# without wasm-opt, a module that uses setjmp/longjmp fails to build and says why);
# and C++ guests, with libc++ with and without exceptions: MALLOWBOX_CXX, and
# MALLOWBOX_CXX_MISSING says why not (without wasm-opt, one with exceptions fails
# to build and says why).
# MALLOWBOX_STB names the folder of stb_image.h for the PNG loader when it is not
# where Debian's libstb-dev puts it.
include_guard(GLOBAL)
if(CMAKE_VERSION VERSION_LESS 3.20)
  message(FATAL_ERROR "mallowbox_add_guest needs CMake 3.20 or later (depfiles of custom commands)")
endif()

find_program(MALLOWBOX_PYTHON NAMES python3 REQUIRED)
set(MALLOWBOX_CC "${CMAKE_CURRENT_LIST_DIR}/mallowbox-cc" CACHE INTERNAL "mallowbox-cc, the guest build command")
set(MALLOWBOX_WASI_SYSROOT "" CACHE PATH
    "wasi-libc for wasm32-wasip1-threads, for guests with the C library (empty: $MALLOWBOX_WASI_SYSROOT, else ../shared/wasi-sysroot beside the mallowbox tree)")
set(MALLOWBOX_WASM_OPT "" CACHE FILEPATH
    "binaryen's wasm-opt, for guests that use setjmp/longjmp (empty: $MALLOWBOX_WASM_OPT, deps/binaryen, PATH)")
set(MALLOWBOX_STB "" CACHE PATH
    "the folder of stb_image.h, for the SDK's PNG loader (empty: $MALLOWBOX_STB, else /usr/include/stb from libstb-dev)")

set(_mallowbox_libc_options)
if(MALLOWBOX_WASI_SYSROOT)
  list(APPEND _mallowbox_libc_options --sysroot "${MALLOWBOX_WASI_SYSROOT}")
endif()
if(MALLOWBOX_WASM_OPT)
  list(APPEND _mallowbox_libc_options --wasm-opt "${MALLOWBOX_WASM_OPT}")
endif()
execute_process(COMMAND "${MALLOWBOX_PYTHON}" "${MALLOWBOX_CC}" --check-libc ${_mallowbox_libc_options}
                RESULT_VARIABLE _mallowbox_libc_result OUTPUT_VARIABLE _mallowbox_libc_found
                ERROR_VARIABLE _mallowbox_libc_why OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(_mallowbox_libc_result EQUAL 0)
  string(REGEX MATCH "^[^\n]*" _mallowbox_sysroot "${_mallowbox_libc_found}")
  string(REGEX MATCH "[^\n]*$" _mallowbox_wasm_opt "${_mallowbox_libc_found}")
  if(_mallowbox_wasm_opt STREQUAL _mallowbox_sysroot)
    set(_mallowbox_wasm_opt "")
  endif()
  set(MALLOWBOX_LIBC ON CACHE INTERNAL "guests with the C library can be built")
  set(MALLOWBOX_LIBC_MISSING "" CACHE INTERNAL "why they cannot")
  set(MALLOWBOX_LIBC_SYSROOT "${_mallowbox_sysroot}" CACHE INTERNAL "the sysroot they are built with")
  set(MALLOWBOX_LIBC_WASM_OPT "${_mallowbox_wasm_opt}" CACHE INTERNAL "the wasm-opt they are built with")
else()
  string(REGEX REPLACE "^mallowbox-cc: " "" _mallowbox_libc_why "${_mallowbox_libc_why}")
  set(MALLOWBOX_LIBC OFF CACHE INTERNAL "guests with the C library can be built")
  set(MALLOWBOX_LIBC_MISSING "${_mallowbox_libc_why}" CACHE INTERNAL "why they cannot")
  set(MALLOWBOX_LIBC_SYSROOT "" CACHE INTERNAL "the sysroot they are built with")
  set(MALLOWBOX_LIBC_WASM_OPT "" CACHE INTERNAL "the wasm-opt they are built with")
endif()

if(MALLOWBOX_LIBC)
  execute_process(COMMAND "${MALLOWBOX_PYTHON}" "${MALLOWBOX_CC}" --check-cxx --sysroot "${MALLOWBOX_LIBC_SYSROOT}"
                  RESULT_VARIABLE _mallowbox_cxx_result OUTPUT_QUIET
                  ERROR_VARIABLE _mallowbox_cxx_why ERROR_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^mallowbox-cc: " "" _mallowbox_cxx_why "${_mallowbox_cxx_why}")
else()
  set(_mallowbox_cxx_result 1)
  set(_mallowbox_cxx_why "C++ needs the C library: ${MALLOWBOX_LIBC_MISSING}")
endif()
if(_mallowbox_cxx_result EQUAL 0)
  set(MALLOWBOX_CXX ON CACHE INTERNAL "C++ guests can be built, with and without exceptions")
  set(MALLOWBOX_CXX_MISSING "" CACHE INTERNAL "why they cannot")
else()
  set(MALLOWBOX_CXX OFF CACHE INTERNAL "C++ guests can be built, with and without exceptions")
  set(MALLOWBOX_CXX_MISSING "${_mallowbox_cxx_why}" CACHE INTERNAL "why they cannot")
endif()

# mallowbox_add_guest(<target> SOURCES <files...> [LIBC] [EXCEPTIONS] [MAIN] [OUTPUT <file.wasm>]
#                     [MAX_MEMORY <bytes>] [STACK <bytes>] [THREAD_STACK <bytes>]
#                     [FLAGS <clang flags...>] [DEPENDS <files...>] [ASSETS <folders or files...>])
# Builds <target>.wasm in the current binary folder (or OUTPUT) with mallowbox-cc:
# freestanding with the SDK's runtime, or with the C library (LIBC). C++ sources
# (.cpp, .cc, .cxx) imply LIBC and are built against libc++ without exceptions, or
# with them (EXCEPTIONS, which is -fwasm-exceptions after FLAGS); MAIN for a game written as
# main() with a loop of its own (mallowbox-cc --main). The sizes are
# mallowbox-cc's --max-memory, --stack and --thread-stack; FLAGS go to clang, with
# relative paths taken from the current source folder. Headers the sources include
# are tracked by themselves; DEPENDS adds other inputs. ASSETS packs each folder
# (relative to the current source folder) as mallowbox-cc --assets does: its files
# go into <module without .wasm>.assets/ beside the module, and their names into
# the module; a file added, changed or removed there builds the module again. The
# target's properties MALLOWBOX_MODULE and MALLOWBOX_ASSETS hold the module's path
# and its asset folder's.
function(mallowbox_add_guest target)
  cmake_parse_arguments(G "LIBC;EXCEPTIONS;MAIN" "OUTPUT;MAX_MEMORY;STACK;THREAD_STACK" "SOURCES;FLAGS;DEPENDS;ASSETS" ${ARGN})
  if(G_UNPARSED_ARGUMENTS OR NOT G_SOURCES)
    message(FATAL_ERROR "mallowbox_add_guest(${target}): give SOURCES, and only the options it names "
                        "(left over: ${G_UNPARSED_ARGUMENTS})")
  endif()
  set(options)
  set(cxx_sources ${G_SOURCES})
  list(FILTER cxx_sources INCLUDE REGEX "\\.(cpp|cc|cxx|c\\+\\+|C)$")
  if(cxx_sources OR G_EXCEPTIONS)
    if(NOT MALLOWBOX_CXX)
      message(FATAL_ERROR "mallowbox_add_guest(${target}): C++ cannot be built here: ${MALLOWBOX_CXX_MISSING}")
    endif()
    set(G_LIBC ON)
  endif()
  set(exceptions)
  if(G_EXCEPTIONS)
    set(exceptions -fwasm-exceptions)  # after FLAGS: the last word on exceptions wins
  endif()
  if(G_LIBC)
    if(NOT MALLOWBOX_LIBC)
      message(FATAL_ERROR "mallowbox_add_guest(${target} LIBC): ${MALLOWBOX_LIBC_MISSING}")
    endif()
    # What configuring found, so that the build does not depend on the environment.
    list(APPEND options --libc --sysroot "${MALLOWBOX_LIBC_SYSROOT}")
    if(MALLOWBOX_LIBC_WASM_OPT)
      list(APPEND options --wasm-opt "${MALLOWBOX_LIBC_WASM_OPT}")
    endif()
  endif()
  if(G_MAIN)
    list(APPEND options --main)
  endif()
  if(MALLOWBOX_STB)
    list(APPEND options --stb "${MALLOWBOX_STB}")
  endif()
  foreach(size MAX_MEMORY STACK THREAD_STACK)
    if(G_${size})
      string(TOLOWER "--${size}" flag)
      string(REPLACE "_" "-" flag "${flag}")
      list(APPEND options ${flag} ${G_${size}})
    endif()
  endforeach()
  if(NOT G_OUTPUT)
    set(G_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}.wasm")
  endif()
  get_filename_component(G_OUTPUT "${G_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  foreach(path ${G_ASSETS})
    get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options --assets "${path}")
  endforeach()
  set(sources)
  foreach(source ${G_SOURCES})
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND sources "${source}")
  endforeach()
  add_custom_command(OUTPUT "${G_OUTPUT}"
    COMMAND "${MALLOWBOX_PYTHON}" "${MALLOWBOX_CC}" ${options} ${sources} ${G_FLAGS} ${exceptions}
            -o "${G_OUTPUT}" --depfile "${G_OUTPUT}.d"
    DEPENDS ${sources} ${G_DEPENDS} "${MALLOWBOX_CC}"
    DEPFILE "${G_OUTPUT}.d"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Building guest module ${G_OUTPUT}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${G_OUTPUT}")
  string(REGEX REPLACE "\\.wasm$" "" assets "${G_OUTPUT}")
  set_target_properties(${target} PROPERTIES MALLOWBOX_MODULE "${G_OUTPUT}" MALLOWBOX_ASSETS "${assets}.assets")
endfunction()
