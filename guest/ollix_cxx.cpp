/* guest/ollix_cxx.cpp: the SDK's part for C++ guests, built in by mallowbox-cc
 * with any C++ source: std::terminate says why in a log line before the module
 * traps. libc++abi here is built to end in silence (no demangler in every
 * module), so without this a joinable std::thread destroyed or an exception out
 * of a noexcept function would trap without a word. (An exception that leaves an
 * export or a thread's function calls no std::terminate here: it leaves the
 * module, and the sandbox reports "thrown Wasm exception" with where it was.) */
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

[[noreturn]] void terminate_said() {
    // Through stderr, in order with what the game wrote there; abort() then
    // sends any line left unfinished (ollix_libc.c).
#if __cpp_exceptions
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            std::fprintf(stderr, "ollix: std::terminate with an exception: %s\n", x.what());
        } catch (...) {
            std::fprintf(stderr, "ollix: std::terminate with an exception that is no std::exception\n");
        }
        std::abort();
    }
#endif
    // Thrown and not caught: out of a noexcept function, which ends in
    // std::terminate without catching what it was.
    if (std::uncaught_exceptions() > 0) {
        std::fprintf(stderr, "ollix: std::terminate while an exception was thrown (out of a noexcept function?)\n");
        std::abort();
    }
    std::fprintf(stderr, "ollix: std::terminate was called with no exception (as when a joinable std::thread is destroyed)\n");
    std::abort();
}

// Before the game's own static initializers, which may set a handler of their own.
__attribute__((constructor(102))) void terminate_handler_set() {
    std::set_terminate(terminate_said);
}

}  // namespace
