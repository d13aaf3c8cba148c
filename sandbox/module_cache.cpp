// sandbox/module_cache.cpp: the compiled-module cache (-cache DIR). An entry is
// the engine's serialized module for one module's bytes, with a stamp at its
// end; on a hit the engine maps it instead of compiling. The engine runs an
// entry's native code without checking it, so nothing is mapped that this
// user's sandbox did not write: the folder and the entry are checked on
// descriptors, and the engine maps the very inode that was checked.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#else
#include <sys/auxv.h>
#endif

#include "module_cache.h"
#include "compile.h"
#include "cut_short.h"
#include "digest.h"
#include "little_endian.h"
#include "startup.h"

namespace mallowbox {

static int s_folder = -1;          // the cache folder, checked; -1: no cache this run
static const char* s_folder_path;  // as -cache named it, for the lines that name it
static int s_used_entry = -1;      // the entry start-up mapped, touched after start-up

// A temporary entry this old was left by a process that ended before it was complete.
constexpr time_t STALE_TEMP_SECONDS = 3600;

static void say_not_using(const char* why) {
    fprintf(stderr, "mallowbox: cache: not using %s: %s\n", s_folder_path, why);
}

bool open_cache(const char* path) {
    s_folder_path = path;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path, flags);
    if (fd < 0 && errno == ENOENT && mkdir(path, 0700) == 0) fd = open(path, flags);
    if (fd < 0) {
        // With O_DIRECTORY a symbolic link is "not a directory" too.
        int error = errno;
        struct stat st;
        bool link = error == ELOOP || (error == ENOTDIR && lstat(path, &st) == 0 && S_ISLNK(st.st_mode));
        say_not_using(link ? "it is a symbolic link" : error == ENOTDIR ? "it is not a folder" : strerror(error));
        return false;
    }
    struct stat st;
    char why[128] = "";
    if (fstat(fd, &st) != 0)
        snprintf(why, sizeof why, "%s", strerror(errno));
    else if (st.st_uid != geteuid())
        snprintf(why, sizeof why, "it belongs to user %u, not to this one", (unsigned)st.st_uid);
    else if (st.st_mode & 077)
        snprintf(why, sizeof why, "its mode is %04o: nobody but its owner may have access",
                 (unsigned)(st.st_mode & 07777));
    if (why[0]) {
        say_not_using(why);
        close(fd);
        return false;
    }
    s_folder = fd;
    return true;
}

int cache_folder() {
    return s_folder;
}

// The processor's features, which decide the code the engine makes for it. Of
// CPUID only the feature words: not the family, the model or the core's number.
static void hash_processor(sha256_state* s) {
#if defined(__x86_64__)
    uint32_t words[10] = {};
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d)) words[0] = c, words[1] = d;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) words[2] = b, words[3] = c, words[4] = d;
    if (__get_cpuid_count(7, 1, &a, &b, &c, &d)) words[5] = a;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d)) words[6] = c, words[7] = d;
    if (words[0] & (1u << 27)) {  // OSXSAVE: which register states the system saves
        uint32_t low, high;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        words[8] = low, words[9] = high;
    }
    sha256_add(s, words, sizeof words);
#else
    unsigned long caps[2] = {getauxval(AT_HWCAP), getauxval(AT_HWCAP2)};
    sha256_add(s, caps, sizeof caps);
#endif
}

void module_key(const uint8_t* bytes, size_t size, cache_key* out) {
    sha256_state s;
    sha256_begin(&s);
    sha256_add(&s, CACHE_MAGIC, sizeof CACHE_MAGIC);
    sha256_add(&s, WASMTIME_VERSION, sizeof WASMTIME_VERSION);
    hash_engine_settings(&s);
    hash_processor(&s);
    uint8_t length[8];
    store_u64le(length, size);
    sha256_add(&s, length, sizeof length);
    sha256_add(&s, bytes, size);
    sha256_end(&s, out->bytes);
    for (int i = 0; i < 32; i++) snprintf(out->hex + 2 * i, 3, "%02x", out->bytes[i]);
}

void entry_name(const cache_key* key, char out[80]) {
    snprintf(out, 80, "%s.compiled", key->hex);
}

void temp_entry_name(const cache_key* key, int pid, char out[80]) {
    snprintf(out, 80, "%s.%d.tmp", key->hex, pid);
}

wasmtime_error_t* map_serialized_module(int fd, uint64_t payload_bytes) {
    // The engine opens a path: this one is our descriptor's own inode, whatever
    // the folder holds by now. It ignores the stamp after the serialized module.
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    struct stat by_fd, by_path;
    if (fstat(fd, &by_fd) == 0 && stat(path, &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
        by_fd.st_ino == by_path.st_ino) {
        wasmtime_error_t* error = wasmtime_module_deserialize_file(g_engine, path, &g_module);
        if (!error) return nullptr;
        wasmtime_error_delete(error);  // a file system mounted noexec refuses the mapping's code: the copy below
    }
    // Without /proc, or where the file's pages may not run: a copy, from our own
    // mapping of the same descriptor.
    void* map = mmap(nullptr, (size_t)payload_bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return wasmtime_error_new(strerror(errno));
    wasmtime_error_t* error = wasmtime_module_deserialize(g_engine, (const uint8_t*)map, (size_t)payload_bytes, &g_module);
    munmap(map, (size_t)payload_bytes);
    return error;
}

static void say_refused(const char* name, const char* why) {
    fprintf(stderr, "mallowbox: cache: refused %s/%s: %s; compiling the module\n", s_folder_path, name, why);
}

// Checks the entry open on `fd` as load_cached_module says. True when it may be
// mapped (its payload's length in *payload_bytes); else false with the reason in `why`.
static bool entry_passes(int fd, const char* name, const cache_key* key, uint64_t* payload_bytes, char* why,
                         size_t room) {
    struct stat st;
    if (fstat(fd, &st) != 0) return snprintf(why, room, "%s", strerror(errno)), false;
    if (!S_ISREG(st.st_mode)) return snprintf(why, room, "it is not a regular file"), false;
    if (st.st_nlink != 1) return snprintf(why, room, "it has %lu links", (unsigned long)st.st_nlink), false;
    if (st.st_uid != geteuid()) return snprintf(why, room, "it belongs to user %u", (unsigned)st.st_uid), false;
    if (st.st_mode & 022)
        return snprintf(why, room, "others may write it (mode %04o)", (unsigned)(st.st_mode & 07777)), false;
    cache_stamp stamp;
    if (st.st_size <= (off_t)sizeof stamp ||
        pread(fd, &stamp, sizeof stamp, st.st_size - (off_t)sizeof stamp) != (ssize_t)sizeof stamp)
        return snprintf(why, room, "it is cut short"), false;
    // The magic's last character is the stamp's version.
    if (memcmp(stamp.magic, CACHE_MAGIC, sizeof stamp.magic - 1) != 0)
        return snprintf(why, room, "it has no stamp (it was cut short, or is no entry)"), false;
    if (stamp.magic[sizeof stamp.magic - 1] != CACHE_MAGIC[sizeof stamp.magic - 1])
        return snprintf(why, room, "its stamp is of another version"), false;
    if (memcmp(stamp.key, key->bytes, sizeof stamp.key) != 0) return snprintf(why, room, "it is another module's"), false;
    uint64_t payload = load_u64le(stamp.payload_bytes);
    if (payload != (uint64_t)st.st_size - sizeof stamp)
        return snprintf(why, room, "it is %s than its stamp says", payload > (uint64_t)st.st_size ? "shorter" : "longer"),
               false;
    void* map = mmap(nullptr, (size_t)payload, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) return snprintf(why, room, "%s", strerror(errno)), false;
    char line[4300];
    snprintf(line, sizeof line, "mallowbox: cache: %s/%s was cut short while it was read\n", s_folder_path, name);
    end_if_cut_short(map, (size_t)payload, line);
    bool same = checksum64((const uint8_t*)map, (size_t)payload) == load_u64le(stamp.checksum);
    forget_cut_short(map);
    unmap_after_start(map, (size_t)payload);
    if (!same) return snprintf(why, room, "its checksum differs"), false;
    *payload_bytes = payload;
    return true;
}

bool load_cached_module(const cache_key* key) {
    char name[80];
    entry_name(key, name);
    // Non-blocking, so that a FIFO put in its place does not hold us up.
    int fd = openat(s_folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) say_refused(name, errno == ELOOP ? "it is a symbolic link" : strerror(errno));
        return false;
    }
    char why[300];
    uint64_t payload = 0;
    bool passed = entry_passes(fd, name, key, &payload, why, sizeof why);
    if (passed) {
        wasmtime_error_t* error = map_serialized_module(fd, payload);
        if (error) {
            // The engine's own checks: its version, its settings, the processor's features.
            wasm_byte_vec_t message;
            wasmtime_error_message(error, &message);
            size_t n = 0;
            while (n < message.size && n < 200 && message.data[n] != '\n') n++;
            snprintf(why, sizeof why, "the engine refused it (%.*s)", (int)n, message.data);
            for (char* c = why; *c; c++)
                if ((unsigned char)*c < 0x20 || (unsigned char)*c >= 0x7f) *c = '?';
            wasm_byte_vec_delete(&message);
            wasmtime_error_delete(error);
            passed = false;
        }
    }
    if (!passed) {
        say_refused(name, why);
        close(fd);
        return false;
    }
    s_used_entry = fd;
    return true;
}

void touch_cached_module() {
    if (s_used_entry < 0) return;
    futimens(s_used_entry, nullptr);  // a read-only folder keeps its times, and its entries
    close(s_used_entry);
    s_used_entry = -1;
}

void cache_write_failed(int error) {
    fprintf(stderr, "mallowbox: cache: can't write an entry in %s (%s)\n", s_folder_path, strerror(error));
}

// ---- after start-up: the new entry, and the folder's bound ----------------------------

struct entry_file {
    char name[80];
    uint64_t bytes;
    int64_t used_ns;  // its modification time: when it was written or last mapped
};

static int oldest_first(const void* a, const void* b) {
    int64_t x = ((const entry_file*)a)->used_ns, y = ((const entry_file*)b)->used_ns;
    return x < y ? -1 : x > y;
}

// Removes the entries used longest ago (never `keep`) until the folder's entries
// hold CACHE_MAX_BYTES at most, and temporary entries that were left behind.
// Files of other names are no entries: they are neither counted nor removed.
static void cut_back_folder(const char* keep) {
    int fd = openat(s_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return;
    }
    entry_file* files = nullptr;
    size_t count = 0, room = 0;
    uint64_t total = 0;
    time_t now = time(nullptr);
    while (dirent* e = readdir(dir)) {
        size_t n = strlen(e->d_name);
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (n > 4 && strcmp(e->d_name + n - 4, ".tmp") == 0) {
            if (now - st.st_mtime > STALE_TEMP_SECONDS) unlinkat(dirfd(dir), e->d_name, 0);
            continue;
        }
        if (n != 64 + strlen(".compiled") || strcmp(e->d_name + 64, ".compiled") != 0) continue;
        if (count == room) {
            size_t grown_room = room ? room * 2 : 64;
            entry_file* grown = (entry_file*)realloc(files, grown_room * sizeof *files);
            if (!grown) break;
            files = grown, room = grown_room;
        }
        entry_file* f = &files[count++];
        snprintf(f->name, sizeof f->name, "%s", e->d_name);
        f->bytes = (uint64_t)st.st_size;
        f->used_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
        total += f->bytes;
    }
    if (files) qsort(files, count, sizeof *files, oldest_first);
    for (size_t i = 0; i < count && total > CACHE_MAX_BYTES; i++)
        if (strcmp(files[i].name, keep) != 0 && unlinkat(dirfd(dir), files[i].name, 0) == 0) total -= files[i].bytes;
    free(files);
    closedir(dir);
}

void write_cache_entry(int fd, const char* temp_name, const cache_key* key, uint64_t payload_bytes) {
    char name[80];
    entry_name(key, name);
    cache_stamp stamp;
    memcpy(stamp.magic, CACHE_MAGIC, sizeof stamp.magic);
    memcpy(stamp.key, key->bytes, sizeof stamp.key);
    store_u64le(stamp.payload_bytes, payload_bytes);
    int error = 0;
    void* map = mmap(nullptr, (size_t)payload_bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED) {
        error = errno;
    } else {
        store_u64le(stamp.checksum, checksum64((const uint8_t*)map, (size_t)payload_bytes));
        munmap(map, (size_t)payload_bytes);
        ssize_t wrote = pwrite(fd, &stamp, sizeof stamp, (off_t)payload_bytes);
        if (wrote != (ssize_t)sizeof stamp)
            error = wrote < 0 ? errno : ENOSPC;
        else if (renameat(s_folder, temp_name, s_folder, name) != 0)
            error = errno;
    }
    if (error) {
        unlinkat(s_folder, temp_name, 0);
        cache_write_failed(error);
        return;
    }
    cut_back_folder(name);
}

}  // namespace mallowbox
