# guest/mallowbox_guest.cmake: mallowbox_add_guest(), which builds a guest module with
# mallowbox-cc, for the project's own guests and for a game's project elsewhere
# (find_package(mallowbox), or add_subdirectory(<mallowbox>/guest)). Also tells
# whether guests with the C library can be built here: MALLOWBOX_LIBC, and
# MALLOWBOX_LIBC_MISSING says why not (MALLOWBOX_LIBC_SYSROOT and _WASM_OPT: with what;
# without wasm-opt, a module that uses setjmp/longjmp fails to build and says why).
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

# mallowbox_add_guest(<target> SOURCES <files...> [LIBC] [MAIN] [OUTPUT <file.wasm>]
#                     [MAX_MEMORY <bytes>] [STACK <bytes>] [THREAD_STACK <bytes>]
#                     [FLAGS <clang flags...>] [DEPENDS <files...>])
# Builds <target>.wasm in the current binary folder (or OUTPUT) with mallowbox-cc:
# freestanding with the SDK's runtime, or with the C library (LIBC); MAIN for a
# game written as main() with a loop of its own (mallowbox-cc --main). The sizes are
# mallowbox-cc's --max-memory, --stack and --thread-stack; FLAGS go to clang, with
# relative paths taken from the current source folder. Headers the sources include
# are tracked by themselves; DEPENDS adds other inputs. The target's property
# MALLOWBOX_MODULE holds the module's path.
function(mallowbox_add_guest target)
  cmake_parse_arguments(G "LIBC;MAIN" "OUTPUT;MAX_MEMORY;STACK;THREAD_STACK" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  if(G_UNPARSED_ARGUMENTS OR NOT G_SOURCES)
    message(FATAL_ERROR "mallowbox_add_guest(${target}): give SOURCES, and only the options it names "
                        "(left over: ${G_UNPARSED_ARGUMENTS})")
  endif()
  set(options)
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
  set(sources)
  foreach(source ${G_SOURCES})
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND sources "${source}")
  endforeach()
  add_custom_command(OUTPUT "${G_OUTPUT}"
    COMMAND "${MALLOWBOX_PYTHON}" "${MALLOWBOX_CC}" ${options} ${sources} ${G_FLAGS}
            -o "${G_OUTPUT}" --depfile "${G_OUTPUT}.d"
    DEPENDS ${sources} ${G_DEPENDS} "${MALLOWBOX_CC}"
    DEPFILE "${G_OUTPUT}.d"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Building guest module ${G_OUTPUT}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${G_OUTPUT}")
  set_target_properties(${target} PROPERTIES MALLOWBOX_MODULE "${G_OUTPUT}")
endfunction()
