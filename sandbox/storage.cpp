// sandbox/storage.cpp: assets and the save store. Assets are read-only files named
// "<dir>/<64 hex digits>.bin", read by positioned reads straight into guest
// memory through one cached descriptor; the store is one file of up to 64 KiB,
// replaced whole and atomically on every write.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage.h"
#include "guest.h"
#include "host_functions.h"
#include "startup.h"
#include "write_all.h"

namespace mallowbox {

constexpr int64_t ASSET_MAX_BYTES = 64 * 1024 * 1024;
constexpr uint32_t STORE_MAX_BYTES = 64 * 1024;
constexpr char STORE_TEMP_SUFFIX[] = ".mallowbox-tmp";

static pthread_mutex_t g_asset_lock = PTHREAD_MUTEX_INITIALIZER;  // guards the cached descriptor below
static int g_asset_fd = -1;    // the one cached asset descriptor, -1: none; under g_asset_lock
static char g_asset_open[65];  // its name, NUL-ended; meaningful while g_asset_fd >= 0

// One store write at a time: they share the temporary file's name.
static pthread_mutex_t s_store_lock = PTHREAD_MUTEX_INITIALIZER;

int open_regular(const char* path, int flags) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Copies the 64-byte name out of guest memory (so a guest thread that rewrites
// it meanwhile changes nothing) and checks that it is lower-case hexadecimal.
static bool read_hash(uint32_t offset, char out[65]) {
    const uint8_t* name = wasm_ptr(offset, 64);
    if (!name) return false;
    memcpy(out, name, 64);
    out[64] = 0;
    for (int i = 0; i < 64; i++) {
        char c = out[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The open descriptor of asset `name`, or -1. Caller holds g_asset_lock.
static int asset_handle(const char* name) {
    if (g_asset_fd >= 0 && strcmp(g_asset_open, name) == 0) return g_asset_fd;
    if (!g_assets_dir) return -1;
    if (g_asset_fd >= 0) {
        close(g_asset_fd);
        g_asset_fd = -1;
    }
    char path[4096];
    int n = snprintf(path, sizeof path, "%s/%s.bin", g_assets_dir, name);
    if (n < 0 || (size_t)n >= sizeof path) return -1;  // a cut path would name another file
    g_asset_fd = open_regular(path, O_RDONLY);
    if (g_asset_fd < 0) return -1;
    memcpy(g_asset_open, name, sizeof g_asset_open);
    return g_asset_fd;
}

// asset_size(hash) -> bytes, 0 for none
HOST_CALLBACK(host_asset_size) {
    set_result(results, 0);
    uint32_t hash = (uint32_t)arg(args, 0);
    char name[65];
    if (!read_hash(hash, name)) return nullptr;
    pthread_mutex_lock(&g_asset_lock);
    int fd = asset_handle(name);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size <= ASSET_MAX_BYTES) set_result(results, (int32_t)st.st_size);
    pthread_mutex_unlock(&g_asset_lock);
    return nullptr;
}

// asset_read(hash, offset, buffer, size) -> bytes read
HOST_CALLBACK(host_asset_read) {
    set_result(results, 0);
    uint32_t hash = (uint32_t)arg(args, 0), buffer = (uint32_t)arg(args, 2);
    int32_t offset = arg(args, 1), size = arg(args, 3);
    if (size < 1 || size > ASSET_MAX_BYTES || offset < 0) return nullptr;
    char name[65];
    if (!read_hash(hash, name)) return nullptr;
    uint8_t* into = wasm_ptr(buffer, (uint64_t)size);
    if (!into) return trap("asset_read: buffer out of bounds");
    pthread_mutex_lock(&g_asset_lock);
    int fd = asset_handle(name);
    if (fd >= 0) {
        ssize_t got;
        do got = pread(fd, into, (size_t)size, offset);
        while (got < 0 && errno == EINTR);
        if (got > 0) set_result(results, (int32_t)got);
    }
    pthread_mutex_unlock(&g_asset_lock);
    return nullptr;
}

// store_read(buffer, length) -> bytes read
HOST_CALLBACK(host_store_read) {
    set_result(results, 0);
    uint32_t buffer = (uint32_t)arg(args, 0);
    int32_t length = arg(args, 1);
    if (length < 1 || (uint32_t)length > STORE_MAX_BYTES || !g_store_path) return nullptr;
    uint8_t* into = wasm_ptr(buffer, (uint64_t)length);
    if (!into) return trap("store_read: buffer out of bounds");
    int fd = open_regular(g_store_path, O_RDONLY);
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    set_result(results, (int32_t)fread(into, 1, (size_t)length, file));
    fclose(file);
    return nullptr;
}

// The directory that holds `path`, into `out`.
static bool directory_of(const char* path, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    if (!slash) return snprintf(out, size, ".") < (int)size;
    size_t n = slash == path ? 1 : (size_t)(slash - path);
    if (n >= size) return false;
    memcpy(out, path, n);
    out[n] = 0;
    return true;
}

// Writes the save into a new file in the store's directory and gives it its name
// at `temp`. The unnamed file (O_TMPFILE) is named only once it holds the whole
// save, so a process killed while writing leaves nothing behind; where the file
// system has no unnamed files, the temporary name is used from the start.
static bool write_temp(const char* dir, const char* temp, const uint8_t* data, size_t length) {
    int fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        bool ok = write_all_fd(fd, data, length) && fsync(fd) == 0;
        if (ok) {
            char self[64];
            snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            unlink(temp);  // a name left by a process killed between link and rename
            ok = linkat(AT_FDCWD, self, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) == 0;
        }
        close(fd);
        if (ok) return true;
    }
    fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write_all_fd(fd, data, length) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok) unlink(temp);
    return ok;
}

bool store_replace(const char* path, const uint8_t* data, size_t length) {
    char dir[PATH_MAX], temp[PATH_MAX];
    if (!directory_of(path, dir, sizeof dir)) return false;
    if (snprintf(temp, sizeof temp, "%s%s", path, STORE_TEMP_SUFFIX) >= (int)sizeof temp) return false;

    pthread_mutex_lock(&s_store_lock);
    bool ok = write_temp(dir, temp, data, length);
    if (ok && rename(temp, path) != 0) {
        unlink(temp);
        ok = false;
    }
    if (ok) {
        int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
            fsync(dir_fd);  // the rename itself is durable only with its directory
            close(dir_fd);
        }
    }
    pthread_mutex_unlock(&s_store_lock);
    return ok;
}

void store_clean_up(const char* path) {
    char temp[PATH_MAX];
    if (snprintf(temp, sizeof temp, "%s%s", path, STORE_TEMP_SUFFIX) < (int)sizeof temp) unlink(temp);
}

// store_write(data, length) -> 0, or -1 when refused
HOST_CALLBACK(host_store_write) {
    set_result(results, -1);
    uint32_t data = (uint32_t)arg(args, 0), length = (uint32_t)arg(args, 1);
    if (length > STORE_MAX_BYTES || !g_store_path) return nullptr;
    if (length == 0) {
        // unlink, not remove: a directory at the store path is no save to delete.
        if (unlink(g_store_path) == 0 || errno == ENOENT) set_result(results, 0);
        return nullptr;
    }
    uint8_t* bytes = wasm_ptr(data, length);
    if (!bytes) return trap("store_write: data out of bounds");
    if (store_replace(g_store_path, bytes, length)) set_result(results, 0);
    return nullptr;
}

}  // namespace mallowbox
