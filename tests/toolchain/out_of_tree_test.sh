#!/usr/bin/env bash
# tests/toolchain/out_of_tree_test.sh: a game's own project outside the mallowbox
# tree, from an empty folder as the README tells it: mallowbox-cc --new writes the
# template, which is built with the CMake function (the SDK installed and found by
# find_package, and a mallowbox tree taken in by add_subdirectory) and with the
# command alone (installed, it remembers the C library its build found), and a
# game written as main() with its own loop (--main) with the installed command;
# every module then runs in mallowbox-run. A game's data folder packed with ASSETS
# follows the folder: a file added is in the next build, with no source edited.
# The installed command checks modules with the engine installed beside it, and
# says so when it is gone.
#   out_of_tree_test.sh SOURCE BUILD [SYSROOT WASM_OPT [CXX]]
# (no SYSROOT: freestanding only; CXX ON: the C++ template too)
set -euo pipefail
src=$1 build=$2 sysroot=${3:-} wasm_opt=${4:-} cxx=${5:-OFF}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
fail() { echo "out of tree: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/sdk" >/dev/null
cc=$work/sdk/bin/mallowbox-cc
"$cc" --new "$work/game" >/dev/null
libc=()
[ -n "$sysroot" ] && libc=(-DMALLOWBOX_WASI_SYSROOT="$sysroot" -DMALLOWBOX_WASM_OPT="$wasm_opt")

# The template as it is, with the installed SDK.
cmake -S "$work/game" -B "$work/installed" "${generator[@]}" -DCMAKE_PREFIX_PATH="$work/sdk" "${libc[@]}" >/dev/null
cmake --build "$work/installed" >/dev/null
modules=("$work/installed/game.wasm")
[ -n "$sysroot" ] && modules+=("$work/installed/game_libc.wasm")
[ "$cxx" = ON ] && modules+=("$work/installed/game_cxx.wasm")

# A project that takes the SDK in from a mallowbox tree.
mkdir "$work/vendored"
cat > "$work/vendored/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(vendored NONE)
add_subdirectory("$src/guest" mallowbox)
mallowbox_add_guest(game SOURCES ../game/game.c)
CMAKE
cmake -S "$work/vendored" -B "$work/vendored/build" "${generator[@]}" "${libc[@]}" >/dev/null
cmake --build "$work/vendored/build" >/dev/null
modules+=("$work/vendored/build/game.wasm")

# The command alone.
"$cc" "$work/game/game.c" -o "$work/cc/game.wasm"
modules+=("$work/cc/game.wasm")
if [ -n "$sysroot" ]; then
  "$cc" --libc --sysroot "$sysroot" --wasm-opt "$wasm_opt" "$work/game/game_libc.c" -o "$work/cc/game_libc.wasm"
  modules+=("$work/cc/game_libc.wasm")
  # The installed command remembers the C library its build was configured with.
  out=$(env -u MALLOWBOX_WASI_SYSROOT -u MALLOWBOX_WASM_OPT "$cc" --libc "$work/game/game_libc.c" \
        -o "$work/cc/game_libc_remembered.wasm" 2>&1) || fail "--libc without --sysroot: $out"
  modules+=("$work/cc/game_libc_remembered.wasm")
  # --sysroot still comes first.
  out=$("$cc" --libc --sysroot "$work/no-sysroot" "$work/game/game_libc.c" -o "$work/cc/none.wasm" 2>&1) \
    && fail "--libc with a --sysroot that is not there built: $out"
  grep -q "no wasi-libc for wasm32-wasip1-threads at $work/no-sysroot " <<<"$out" || fail "--sysroot not first: $out"
fi
if [ "$cxx" = ON ]; then
  "$cc" --sysroot "$sysroot" --wasm-opt "$wasm_opt" "$work/game/game.cpp" -std=c++20 -o "$work/cc/game_cxx.wasm"
  modules+=("$work/cc/game_cxx.wasm")
fi

# A game written as main() with a loop of its own, with the installed command.
cat > "$work/main_game.c" <<'C'
#include "ollix_main.h"
static uint32_t pixels[4];
int main(void) {
    static const char hello[] = "game: hello from a main loop";
    ollix_log(hello, (int32_t)sizeof hello - 1);
    for (uint32_t i = 0;; i++) {
        pixels[0] = i;
        ollix_present(pixels, 2, 2, 0);
        ollix_next_update();
    }
}
C
"$cc" --main "$work/main_game.c" -o "$work/cc/main_game.wasm"
modules+=("$work/cc/main_game.wasm")
if [ -n "$sysroot" ]; then
  "$cc" --libc --main --sysroot "$sysroot" --wasm-opt "$wasm_opt" "$work/main_game.c" -o "$work/cc/main_game_libc.wasm"
  modules+=("$work/cc/main_game_libc.wasm")
fi

for m in "${modules[@]}"; do
  out=$("$build/bin/mallowbox-run" "$m" --frames 3 --seconds 60) || fail "$m: mallowbox-run failed: $out"
  grep -q '^log: game: hello from a ' <<<"$out" || fail "$m: no greeting in: $out"
  grep -q '^frames: 3$' <<<"$out" || fail "$m: not 3 frames in: $out"
done
# A data folder packed by the installed SDK's ASSETS; the runner finds game.assets
# beside game.wasm.
mkdir -p "$work/packed/data/maps"
echo one > "$work/packed/data/one.txt"
echo map > "$work/packed/data/maps/first map"
cp "$src/tests/guests/asset_names.c" "$work/packed/"
cat > "$work/packed/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(packed NONE)
find_package(mallowbox REQUIRED)
mallowbox_add_guest(game SOURCES asset_names.c ASSETS data)
CMAKE
cmake -S "$work/packed" -B "$work/packed/build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$work/sdk" >/dev/null
packed_names() {
  cmake --build "$work/packed/build" >/dev/null
  "$build/bin/mallowbox-run" "$work/packed/build/game.wasm" --frames 1 | sed -n 's/^log: \([^|]*\)|[0-9a-f]\{64\}|[0-9]*|/\1 /p' | tr '\n' ';'
}
said=$(packed_names)
[ "$said" = "data/maps/first map present;data/one.txt present;" ] || fail "the packed folder gave: $said"
echo two > "$work/packed/data/maps/second"
said=$(packed_names)
[ "$said" = "data/maps/first map present;data/maps/second present;data/one.txt present;" ] \
  || fail "a file was added, and the module said: $said"
rm "$work/packed/data/one.txt"
said=$(packed_names)
[ "$said" = "data/maps/first map present;data/maps/second present;" ] || fail "a file was removed, and the module said: $said"

# The installed --check finds the engine installed with it: a module cut short is
# refused in the engine's words; without that library, in the reader's, with a note.
unset MALLOWBOX_WASMTIME
module=$work/cc/game.wasm
head -c $(( $(stat -c %s "$module") * 2 / 3 )) "$module" > "$work/cut.wasm"
out=$("$cc" --check "$module" 2>&1) || fail "--check of $module: $out"
[ -z "$out" ] || fail "--check of $module said: $out"
out=$("$cc" --check "$work/cut.wasm" 2>&1) && fail "--check passed a cut module: $out"
grep -q '^mallowbox-cc: .*cut.wasm: the engine refuses it, as the sandbox would: unexpected end-of-file' <<<"$out" \
  || fail "--check of a cut module said: $out"
rm "$work/sdk/lib/mallowbox/libwasmtime.so"
out=$("$cc" --check "$module" 2>&1) || fail "--check without the engine: $out"
grep -q "note: the engine's own check was skipped" <<<"$out" || fail "--check without the engine said: $out"
out=$("$cc" --check "$work/cut.wasm" 2>&1) && fail "--check without the engine passed a cut module: $out"
grep -q '^mallowbox-cc: .*cut.wasm: not a valid module: ' <<<"$out" || fail "--check without the engine said: $out"

echo "out of tree: ${#modules[@]} modules built and run, and a packed folder followed"
