# cmake/sanitizers.cmake: the sanitizer configurations of the build.
#   -DMALLOWBOX_SANITIZE=address  ASan + UBSan over everything (sandbox, parent, tests)
#   -DMALLOWBOX_SANITIZE=thread   TSan over everything (for the sandbox's own threads)
# Run-time options and suppressions live in tests/sanitizers/; docs/reliability.md
# says why each is there.
set(MALLOWBOX_SANITIZE "" CACHE STRING "Sanitizers to build with: address, thread, or empty")
set_property(CACHE MALLOWBOX_SANITIZE PROPERTY STRINGS "" address thread)

if(MALLOWBOX_SANITIZE STREQUAL "address")
  # Any UBSan finding is an error, so a test that hits one fails instead of
  # printing a line nobody reads.
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(MALLOWBOX_SANITIZE STREQUAL "thread")
  set(sanitize_flags -fsanitize=thread)
  # TSan does not model standalone fences, and GCC says so for each one. The
  # only ones are those of the frame-buffer protocol, which order the sandbox's
  # stores for a reader in another process, where TSan cannot look anyway;
  # inside the process publishes are serialised by a mutex, which it does see.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
elseif(NOT MALLOWBOX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MALLOWBOX_SANITIZE must be address, thread or empty, not '${MALLOWBOX_SANITIZE}'")
endif()

if(sanitize_flags)
  add_compile_options(${sanitize_flags} -fno-omit-frame-pointer -g)
  # Executables carry the sanitizer runtime themselves (GCC would otherwise link
  # libasan.so / libtsan.so). The runtime intercepts dlopen, and glibc looks a
  # name up in the run path of the object that called dlopen: with a shared
  # runtime that caller is the runtime, so the sandbox's own run path ($ORIGIN)
  # was never searched and the bridge could not find libwgpu_native.so beside
  # it. Linked in, the interceptor lives in the executable and the search is the
  # normal build's: LD_LIBRARY_PATH first, then $ORIGIN. Shared libraries built
  # here (the stand-in WebGPU library) get the runtime from the executable that
  # loads them, which exports the runtime's entry points for that.
  set(exe_flags ${sanitize_flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    if(MALLOWBOX_SANITIZE STREQUAL "address")
      list(APPEND exe_flags -static-libasan -static-libubsan)
      set(exported __asan_* __ubsan_* __lsan_* __sanitizer_*)
    else()
      list(APPEND exe_flags -static-libtsan)
      set(exported __tsan_* __sanitizer_*)
    endif()
    foreach(pattern ${exported})
      list(APPEND exe_flags "-Wl,--export-dynamic-symbol=${pattern}")
    endforeach()
  endif()
  set(is_exe "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
  foreach(flag ${exe_flags})
    add_link_options("$<${is_exe}:${flag}>")
  endforeach()
endif()
# The same for a program built apart that links this build's libraries (the
# front ends of tests/toolchain): its compile flags and an executable's link flags.
string(JOIN " " MALLOWBOX_SANITIZE_COMPILE_FLAGS ${sanitize_flags})
string(JOIN " " MALLOWBOX_SANITIZE_EXE_FLAGS ${exe_flags})

# The fuzz configuration (clang-19 only): the sandbox and the fuzz targets with
# coverage for libFuzzer, under ASan + UBSan. tests/fuzz/CMakeLists.txt links the
# targets with libFuzzer's main.
option(MALLOWBOX_FUZZ "Build the libFuzzer targets (needs clang-19)" OFF)
if(MALLOWBOX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MALLOWBOX_FUZZ needs clang: -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19")
  endif()
  if(MALLOWBOX_SANITIZE)
    message(FATAL_ERROR "MALLOWBOX_FUZZ brings its own sanitizers; leave MALLOWBOX_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
