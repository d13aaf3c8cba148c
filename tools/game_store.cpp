// tools/game_store.cpp: which save store a tool's game runs on, its private copy
// and what a recording says of it (game_store.h).
#include "game_store.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output_files.h"

namespace {

// What the game would read of the store at `path`: its first 64 KiB; a file
// that is not there reads as an empty store, as the sandbox reads it.
bool read_store(const std::string& path, std::string* out, std::string* why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    int error = fd < 0 ? errno : fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EISDIR : 0;
    if (fd < 0 && error == ENOENT) return true;
    char buffer[SCRIPT_STORE_MOST_BYTES];
    ssize_t got = 0;
    if (!error) {
        do got = read(fd, buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got < 0) error = errno;
    }
    if (fd >= 0) close(fd);
    if (error) {
        *why = "can't read the store " + path + ": " + strerror(error);
        return false;
    }
    out->assign(buffer, (size_t)got);
    return true;
}

bool write_copy(const std::string& path, const std::string& bytes, std::string* why) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t at = 0; ok && at < bytes.size();) {
        ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        at += ok ? (size_t)wrote : 0;
    }
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && ok) ok = false, error = errno;
    if (!ok) *why = write_error(path, error);
    return ok;
}

}  // namespace

bool game_store_prepare(const std::string& given, const script_store& recorded, bool private_run, bool need_start,
                        const std::string& copy, game_store* out, std::string* why) {
    *out = game_store();
    if (!private_run) {
        out->path = given;
        out->known = !given.empty() && need_start;
        return !out->known || read_store(given, &out->start, why);
    }
    // The store the session starts from: the one named, else the recording's.
    if (!given.empty()) {
        if (!read_store(given, &out->start, why)) return false;
        out->known = true;
    } else if (recorded.given) {
        out->start = recorded.bytes;
        out->known = true;
    }
    if (!out->known) return true;  // none: the game runs without a store, as recorded
    out->path = copy;
    return write_copy(copy, out->start, why);
}
