// tools/launch.cpp: finding mallowbox beside the tool, its scratch folder, its
// start out of reach of Ctrl-C, and its end as the tool's exit status.
#include "launch.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "printable.h"
#include "stop_signal.h"

// For a tool at /opt/bin/tool, "mallowbox" becomes "/opt/bin/mallowbox". When the link can't be
// read, the bare name is returned.
std::string program_beside(const std::string& name) {
    char self[4096];
    // readlink writes no ending zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = 0;
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

scratch_dir::scratch_dir(const std::string& prefix) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and pattern
    // then holds the real name. On failure path stays empty, which tells the destructor to remove
    // nothing.
    if (mkdtemp(&pattern[0])) path = pattern;
}

scratch_dir::~scratch_dir() {
    if (path.empty()) return;
    // Only the tool's own files live here, none in folders.
    if (DIR* d = opendir(path.c_str())) {
        // Skipping names that begin with a dot keeps "." and ".." out. A dot file put here would
        // stay too, and rmdir would then fail, as it removes only empty folders.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') unlink(file(e->d_name).c_str());
        closedir(d);
    }
    rmdir(path.c_str());
}

// The spawn has to stay between the two stop_signals calls, and the second is made even when the
// spawn fails. The child's pid is handed over only once there is a child.
sandbox* launch_sandbox(const spawn_options& options) {
    stop_signals_spawning();
    sandbox* s = sandbox_spawn(options);
    stop_signals_spawned();
    if (s) stop_signals_child(s->pid);
    return s;
}

// "games/pong.wasm" looks for "games/pong.assets", and a module without the suffix just gets
// ".assets" added. A given folder is returned unchecked, while the one beside the module must
// exist and be a folder.
std::string game_assets(const std::string& module, const std::string& given) {
    if (!given.empty()) return given;
    const std::string suffix = ".wasm";
    bool wasm = module.size() >= suffix.size() && module.compare(module.size() - suffix.size(), suffix.size(), suffix) == 0;
    std::string beside = module.substr(0, module.size() - (wasm ? suffix.size() : 0)) + ".assets";
    struct stat st;
    return stat(beside.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? beside : "";
}

std::string tool_cache_dir(const std::string& given, bool none) {
    if (none) return "";
    if (!given.empty()) return given;
    const char* xdg = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    std::string dir;
    // A relative $XDG_CACHE_HOME counts as unset and $HOME is tried next, so the cache never
    // depends on the current folder.
    if (xdg && xdg[0] == '/')
        dir = std::string(xdg) + "/mallowbox";
    else if (home && home[0] == '/')
        dir = std::string(home) + "/.cache/mallowbox";
    else
        return "";
    // Each missing folder on the way, as mkdir -p would, but for the user alone.
    for (size_t at = dir.find('/', 1); ; at = dir.find('/', at + 1)) {
        // With /home/u/.cache/mallowbox this is /home, then /home/u, and so on. The search starts
        // at 1 to pass over the root, and at the last step npos makes substr give the whole path.
        std::string part = dir.substr(0, at);
        // A folder that is already there is the usual case and keeps the mode it has.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return "";
        if (at == std::string::npos) break;
    }
    return dir;
}

std::vector<std::string> tool_sandbox_args(const std::string& frame_path, const std::string& module,
                                           const std::string& assets, const std::string& store, long watchdog_ms,
                                           const std::string& cache, bool no_cache) {
    // The module's path serves twice, as the game to run and as the place to look for assets when
    // none were given.
    sandbox_command c;
    c.program = program_beside("mallowbox");
    c.frame = frame_path;
    c.module = module;
    c.assets = game_assets(module, assets);
    c.store = store;
    c.parent_clock = true;
    c.watchdog_ms = watchdog_ms;
    c.cache = tool_cache_dir(cache, no_cache);
    return sandbox_command_line(c);
}

// The seconds the sandbox says a call of the game had run when the end had to
// leave it behind ("mallowbox: NAME has not returned for S s; ..."), and its name.
static bool call_left_behind(const std::string& errors, std::string* name, double* seconds) {
    for (size_t at = 0; at < errors.size(); at = errors.find('\n', at) + 1) {
        char what[64];
        // The width 63 leaves room for the ending zero in what. A result of 2 means both the name
        // and the seconds were read.
        if (sscanf(errors.c_str() + at, "mallowbox: %63s has not returned for %lf s;", what, seconds) == 2) {
            *name = what;
            return true;
        }
        // Must come before the loop's step: npos + 1 is 0, which would start the scan again from
        // the top without end.
        if (errors.find('\n', at) == std::string::npos) break;
    }
    return false;
}

// The sandbox's own words come first, then the first case that fits, so the order of the tests
// matters.
int sandbox_ending(const char* program, sandbox* s, const exit_status& status) {
    std::string errors = sandbox_stderr(s);
    if (!errors.empty()) fputs(printable(errors, true).c_str(), stderr);
    std::string name;
    double seconds = 0;
    // Tested ahead of the exit code, so a sandbox that left a call behind gives 1 even if it
    // exited with 0.
    if (status.exited && !status.signal && call_left_behind(errors, &name, &seconds)) {
        fprintf(stderr, "%s: the game's %s has not returned for %.0f s\n", program,
                name == "ollix_update" ? "update" : name.c_str(), seconds);
        return 1;
    }
    // This only reports and returns 1; the kill itself is not done in this function.
    if (!status.exited) {
        fprintf(stderr, "%s: the game did not end; killing it\n", program);
        return 1;
    }
    if (status.signal) {
        printf("mallowbox was ended by signal %d\n", status.signal);
        return 1;
    }
    if (status.code != 0) printf("mallowbox exited with status %d\n", status.code);
    return status.code;
}
