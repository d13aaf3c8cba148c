# tests/sanitizers/options.sh: the sanitizer run-time options, sourced by
# scripts/sanitize and scripts/fuzz before they run anything. Every process the
# tests start (mallowbox included) inherits them. docs/reliability.md says why.
# With SANITIZER_LOGS set, every report also lands in a file there, so a run can
# prove that nothing at all was reported.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log=${SANITIZER_LOGS:+:log_path=$SANITIZER_LOGS/report}

# wasmtime catches its own traps (SIGSEGV on a guard page, SIGILL for ud2) with
# handlers it installs after the sanitizer's and chains to the sanitizer's for
# faults outside wasm code; so ASan keeps its SEGV handler (handle_segv=1) and
# must let wasmtime install its own (allow_user_segv_handler=1).
export ASAN_OPTIONS="detect_leaks=1:handle_segv=1:allow_user_segv_handler=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1${log}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${log}"
# wasmtime's library is not instrumented, so TSan cannot see the atomics that
# guest threads synchronise with; see tsan.supp for what that hides.
# atexit_sleep_ms=0: TSan otherwise waits a second at every process exit, and the
# suite starts some hundred sandboxes.
export TSAN_OPTIONS="suppressions=$here/tsan.supp:print_suppressions=0:halt_on_error=0:second_deadlock_stack=1:report_signal_unsafe=0:atexit_sleep_ms=0${log}"
# mallowbox-play under Xvfb: draw with SDL's software renderer and present
# through X11 directly. Otherwise SDL loads mesa's GL driver, which starts
# threads of its own (TSan sees their futex-synchronised pthread calls as
# races) and allocates while SDL_CreateRenderer runs, in a driver SDL_Quit
# unloads before LeakSanitizer looks, so the frames cannot be named. The viewer
# makes the same SDL calls either way.
export SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0
if command -v llvm-symbolizer >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
  export TSAN_SYMBOLIZER_PATH=$ASAN_SYMBOLIZER_PATH
fi
unset here log
