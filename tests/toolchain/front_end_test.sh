#!/usr/bin/env bash
# tests/toolchain/front_end_test.sh: a C++ front end outside the mallowbox tree,
# from an empty folder, built each way the README gives and run on the demo game
# (front_end.cpp): every build must print the same frame, and each run says which
# sandbox sandbox_program's rule found.
#   installed: cmake --install into a fresh prefix; find_package(mallowbox) with
#              mallowbox::parent (the shared library finds the sandbox beside it)
#              and mallowbox::parent_static ($MALLOWBOX names it); pkg-config
#              mallowbox-parent (a path passed, and none); the installed sandbox
#              finds the GPU library installed with it
#   subdirectory, fetchcontent: the tree as the front end's subproject
#              (add_subdirectory; FetchContent of its folder)
#   front_end_test.sh MODE SOURCE BUILD GUEST_DIR [CXXFLAGS [LDFLAGS]]
# CXXFLAGS and LDFLAGS are a sanitizer build's, for what links its libraries.
set -euo pipefail
mode=$1 src=$2 build=$3 guests=$4 cxxflags=${5:-} ldflags=${6:-}
work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
fail() { echo "front end ($mode): $*" >&2; exit 1; }
demo=$guests/demo.wasm
# Nothing but the rule and the run paths may lead to a sandbox or its libraries.
unset MALLOWBOX LD_LIBRARY_PATH

front=$work/front
mkdir "$front"
cp "$src/tests/toolchain/front_end.cpp" "$front/"
expected=
# run WHO SANDBOX COMMAND...: runs a front end, which must find SANDBOX and print
# what every other run printed.
run() {
  local who=$1 sandbox=$2 out
  shift 2
  out=$("$@" 2>"$work/stderr") || fail "$who failed: $out $(cat "$work/stderr")"
  grep -qxF "sandbox: $sandbox" "$work/stderr" || fail "$who did not run $sandbox: $(cat "$work/stderr")"
  grep -q '^frame 12: 320x240, pixels [0-9a-f]\{16\}$' <<<"$out" || fail "$who read no whole frame: $out"
  grep -qx 'the cursor is white' <<<"$out" || fail "$who: the game did not follow its input: $out"
  grep -qx 'ended: status 0' <<<"$out" || fail "$who: the game did not end: $out"
  [ -z "$expected" ] && expected=$out
  [ "$out" = "$expected" ] || fail "$who printed another frame: $out (before: $expected)"
}

case $mode in
installed)
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  prefix=$(cd "$prefix" && pwd -P)
  cat > "$front/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(front CXX)
find_package(mallowbox REQUIRED)
add_executable(front_end front_end.cpp)
target_link_libraries(front_end PRIVATE mallowbox::parent)
add_executable(front_end_static front_end.cpp)
target_link_libraries(front_end_static PRIVATE mallowbox::parent_static)
CMAKE
  cmake -S "$front" -B "$front/build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$front/build" >/dev/null
  run "the CMake package's shared library" "$prefix/bin/mallowbox" "$front/build/front_end" "$demo"
  run "the CMake package's static library" "$prefix/bin/mallowbox" \
      env MALLOWBOX="$prefix/bin/mallowbox" "$front/build/front_end_static" "$demo"

  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # shellcheck disable=SC2046,SC2086  # pkg-config's words and the flags are meant to split
  g++ -std=c++17 $cxxflags "$front/front_end.cpp" $(pkg-config --cflags --libs mallowbox-parent) \
      -Wl,-rpath,"$(pkg-config --variable=libdir mallowbox-parent)" $ldflags -o "$front/front_end_pc"
  sandbox=$(pkg-config --variable=mallowbox mallowbox-parent)
  [ -x "$sandbox" ] || fail "pkg-config names no sandbox: $sandbox"
  run "pkg-config's build, given the sandbox" "$sandbox" "$front/front_end_pc" "$demo" "$sandbox"
  run "pkg-config's build" "$prefix/bin/mallowbox" "$front/front_end_pc" "$demo"

  out=$("$prefix/bin/mallowbox-run" "$guests/gpu_demo.wasm" --frames 3 2>&1) || fail "mallowbox-run: $out"
  if [ -f "$build/bin/libwgpu_native.so" ] && grep -q 'no GPU support installed' <<<"$out"; then
    fail "the installed sandbox does not find the GPU library installed with it: $out"
  fi
  ;;
subdirectory | fetchcontent)
  if [ "$mode" = subdirectory ]; then
    take="add_subdirectory(\"$src\" mallowbox)"
  else
    take="include(FetchContent)
FetchContent_Declare(mallowbox SOURCE_DIR \"$src\")
FetchContent_MakeAvailable(mallowbox)"
  fi
  cat > "$front/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(front CXX)
$take
add_executable(front_end front_end.cpp)
target_link_libraries(front_end PRIVATE mallowbox::parent)
# The static library has no file to look beside: this one is built knowing its sandbox.
add_executable(front_end_static front_end.cpp)
target_link_libraries(front_end_static PRIVATE mallowbox::parent_static)
target_compile_definitions(front_end_static PRIVATE FRONT_END_PROGRAM="\$<TARGET_FILE:mallowbox::mallowbox>")
CMAKE
  # Only what the front end needs is built: the library and the sandbox.
  cmake -S "$front" -B "$front/build" "${generator[@]}" >"$work/configure" 2>&1 ||
    fail "configuring failed: $(cat "$work/configure")"
  cmake --build "$front/build" --target front_end front_end_static >"$work/build" 2>&1 ||
    fail "building failed: $(tail -n 30 "$work/build")"
  sub=$front/build/mallowbox
  [ "$mode" = fetchcontent ] && sub=$front/build/_deps/mallowbox-build
  [ -d "$sub" ] || fail "the tree was not built in $sub"
  [ ! -e "$sub/tests" ] && [ ! -e "$sub/guests" ] || fail "the subproject took its tests or games in"
  run "the subproject's shared library" "$sub/bin/mallowbox" "$front/build/front_end" "$demo"
  run "the subproject's static library" "$sub/bin/mallowbox" "$front/build/front_end_static" "$demo"
  ;;
*) fail "no such mode" ;;
esac
echo "front end ($mode): $expected"
