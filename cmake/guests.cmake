# cmake/guests.cmake: building the project's own guest modules into build/guests/.
# WAT fixtures go through wat2wasm --enable-threads; C and C++ guests through
# mallowbox_add_guest (guest/mallowbox_guest.cmake), as any game's would.
find_program(WAT2WASM wat2wasm REQUIRED)
find_program(CLANG_WASM NAMES clang-19 REQUIRED)
add_subdirectory("${mallowbox_SOURCE_DIR}/guest" "${mallowbox_BINARY_DIR}/guest")

set(GUEST_DIR "${mallowbox_BINARY_DIR}/guests")
file(MAKE_DIRECTORY "${GUEST_DIR}")
# The project's guests with the C library use setjmp, so they need wasm-opt too.
if(MALLOWBOX_LIBC AND NOT MALLOWBOX_LIBC_WASM_OPT)
  set(MALLOWBOX_LIBC OFF)
  set(MALLOWBOX_LIBC_MISSING "no binaryen wasm-opt for setjmp/longjmp (scripts/setup puts it in deps/binaryen; or set MALLOWBOX_WASM_OPT)")
endif()
if(NOT MALLOWBOX_LIBC)
  message(NOTICE "mallowbox: the guests with the C library and their tests are skipped: ${MALLOWBOX_LIBC_MISSING}")
  set(MALLOWBOX_CXX OFF)
  set(MALLOWBOX_CXX_MISSING "C++ needs the C library")
endif()
if(NOT MALLOWBOX_CXX)
  message(NOTICE "mallowbox: the C++ guests and their tests are skipped: ${MALLOWBOX_CXX_MISSING}")
endif()

# add_wat_guest(<name> <file.wat> [wat2wasm flags...]): builds guests/<name>.wasm.
function(add_wat_guest name source)
  set(out "${GUEST_DIR}/${name}.wasm")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${WAT2WASM} --enable-threads ${ARGN} "${source}" -o "${out}"
    DEPENDS "${source}" VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS "${out}")
endfunction()

# add_c_guest(<name> SOURCES <files...> [any option of mallowbox_add_guest]): builds
# guests/<name>.wasm as the target guest_<name>, warnings on, and with 64 MiB of
# memory at most unless MAX_MEMORY says otherwise.
function(add_c_guest name)
  cmake_parse_arguments(G "" "MAX_MEMORY" "FLAGS" ${ARGN})
  if(NOT G_MAX_MEMORY)
    set(G_MAX_MEMORY 67108864)
  endif()
  mallowbox_add_guest(guest_${name} OUTPUT "${GUEST_DIR}/${name}.wasm" MAX_MEMORY ${G_MAX_MEMORY}
                      FLAGS -Wall -Wextra ${G_FLAGS} ${G_UNPARSED_ARGUMENTS})
endfunction()
