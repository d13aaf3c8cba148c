# cmake/guests.cmake: building guest modules. WAT fixtures go through
# wat2wasm --enable-threads; C guests through clang-19 for wasm32 with the
# guest runtime, no C library, and an imported shared memory.
find_program(WAT2WASM wat2wasm REQUIRED)
find_program(CLANG_WASM NAMES clang-19 REQUIRED)

set(GUEST_DIR "${CMAKE_BINARY_DIR}/guests")
file(MAKE_DIRECTORY "${GUEST_DIR}")
set(GUEST_RUNTIME "${CMAKE_SOURCE_DIR}/guest/ollix_rt.c" "${CMAKE_SOURCE_DIR}/guest/ollix_thread.s")
set(GUEST_CFLAGS --target=wasm32 -O2 -ffreestanding -nostdlib -matomics -mbulk-memory
    -Wall -Wextra -I${CMAKE_SOURCE_DIR}/guest)

# add_wat_guest(<name> <file.wat> [wat2wasm flags...]): builds guests/<name>.wasm.
function(add_wat_guest name source)
  set(out "${GUEST_DIR}/${name}.wasm")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${WAT2WASM} --enable-threads ${ARGN} "${source}" -o "${out}"
    DEPENDS "${source}" VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS "${out}")
endfunction()

# add_c_guest(<name> SOURCES <files...> [MAX_MEMORY <bytes>] [FLAGS <clang flags...>]):
# builds guests/<name>.wasm from C sources and the guest runtime.
function(add_c_guest name)
  cmake_parse_arguments(G "" "MAX_MEMORY" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  if(NOT G_MAX_MEMORY)
    set(G_MAX_MEMORY 67108864)
  endif()
  set(out "${GUEST_DIR}/${name}.wasm")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CLANG_WASM} ${GUEST_CFLAGS} ${G_FLAGS} ${G_SOURCES} ${GUEST_RUNTIME}
            -Wl,--no-entry -Wl,--import-memory -Wl,--shared-memory
            -Wl,--max-memory=${G_MAX_MEMORY} -o "${out}"
    DEPENDS ${G_SOURCES} ${GUEST_RUNTIME} ${G_DEPENDS} "${CMAKE_SOURCE_DIR}/guest/ollix_api.h"
            "${CMAKE_SOURCE_DIR}/guest/ollix_rt.h"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS "${out}")
endfunction()
