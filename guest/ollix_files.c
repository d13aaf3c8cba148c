/* guest/ollix_files.c: the game's packed files (ollix_assets.h) as a read-only
 * folder under the C library. The sandbox's WASI sees no files, and the C library
 * reaches every file through a few WASI calls: mallowbox-cc wraps those
 * (--wrap, its FILE_CALLS) with the functions here. Descriptor 3 is a preopened
 * root "/" made of the module's table, and the descriptors above it are the files
 * and folders opened in it; so fopen, open, read, fseek, stat, opendir and the
 * rest find the packed files by name, and what would write fails with EROFS.
 * Descriptors 0 to 2 go on to WASI as before. */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wasi/api.h>

#include "ollix_api.h"
#include "ollix_assets.h"

#define ROOT_FD 3            /* the C library looks for preopened folders from 3 up */
#define FIRST_FD 4
#define MOST_OPEN 1024       /* descriptors open at once, besides the root */
#define PATH_BYTES 4096      /* the longest path, as PATH_MAX */
#define READ_BYTES (64 * 1024 * 1024)  /* the most one ollix_asset_read takes */
#define DEVICE 0x6f6c6c78u   /* st_dev of every packed file */

#define RIGHTS_WRITE (__WASI_RIGHTS_FD_WRITE | __WASI_RIGHTS_FD_ALLOCATE | __WASI_RIGHTS_FD_FILESTAT_SET_SIZE | \
                      __WASI_RIGHTS_FD_DATASYNC)
#define RIGHTS_FILE (__WASI_RIGHTS_FD_READ | __WASI_RIGHTS_FD_SEEK | __WASI_RIGHTS_FD_TELL | \
                     __WASI_RIGHTS_FD_FILESTAT_GET)
#define RIGHTS_FOLDER (__WASI_RIGHTS_FD_READDIR | __WASI_RIGHTS_PATH_OPEN | __WASI_RIGHTS_PATH_FILESTAT_GET | \
                       __WASI_RIGHTS_FD_FILESTAT_GET)
/* What a folder lets be asked for what is opened in it: everything, so that the
 * C library passes a request to write on to path_open, which says EROFS. */
#define RIGHTS_ALL (~(__wasi_rights_t)0)

/* A file or folder of the table. */
typedef struct {
    int folder;
    int32_t first;    /* a file: its entry; a folder: the first entry inside it */
    uint32_t length;  /* a folder: the length of its path (0: the root), which is the start of first's name */
} node;

typedef struct {
    int used;
    node at;
    uint64_t offset;  /* a file's position */
} open_node;

static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;  /* the descriptors below */
static open_node* s_open;
static int32_t s_open_slots;
static int s_said_missing;  /* the line about a missing asset goes out once */

static const node ROOT = {1, 0, 0};

static const char* node_path(node n) {
    return n.length ? ollix_assets.entries[n.first].name : "";
}

static int begins_with(const char* name, const char* prefix, uint32_t length) {
    return strncmp(name, prefix, length) == 0;  /* a path holds no NUL byte */
}

/* Whether the `length` bytes of path name a file or a folder of the table. path
 * has room for one byte more. */
static int lookup(char* path, uint32_t length, node* out) {
    if (length == 0) {
        *out = ROOT;
        return 1;
    }
    int32_t at = ollix_asset_first(path, length);
    const ollix_asset_entry* e = ollix_asset_at(at);
    if (e && begins_with(e->name, path, length) && e->name[length] == 0) {
        *out = (node){0, at, 0};
        return 1;
    }
    path[length] = '/';
    at = ollix_asset_first(path, length + 1);
    e = ollix_asset_at(at);
    if (e && begins_with(e->name, path, length + 1)) {
        *out = (node){1, at, length};
        return 1;
    }
    return 0;
}

/* Finds `path` from the folder `from` one name at a time, as a file system
 * would: "." and empty names stay, ".." goes up (not above the root), a name
 * after a file is ENOTDIR. *missing_last says that only the last name was not
 * found (where O_CREAT would make a file). */
static __wasi_errno_t resolve(node from, const char* path, node* out, int* missing_last) {
    char buffer[PATH_BYTES + 1];
    uint32_t length = from.length;
    memcpy(buffer, node_path(from), length);
    node at = from;
    *missing_last = 0;
    if (!*path) return __WASI_ERRNO_NOENT;
    const char* p = path;
    for (;;) {
        while (*p == '/') p++;
        if (!*p) break;
        const char* end = p;
        while (*end && *end != '/') end++;
        size_t n = (size_t)(end - p);
        if (!at.folder) return __WASI_ERRNO_NOTDIR;
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            while (length > 0 && buffer[length - 1] != '/') length--;
            if (length > 0) length--;
            lookup(buffer, length, &at);  /* the folder above a folder is one */
        } else if (!(n == 1 && p[0] == '.')) {
            if (length + 1 + n >= PATH_BYTES) return __WASI_ERRNO_NAMETOOLONG;
            if (length) buffer[length++] = '/';
            memcpy(buffer + length, p, n);
            length += (uint32_t)n;
            if (!lookup(buffer, length, &at)) {
                while (*end == '/') end++;
                *missing_last = !*end;
                return __WASI_ERRNO_NOENT;
            }
        }
        p = end;
    }
    if (path[strlen(path) - 1] == '/' && !at.folder) return __WASI_ERRNO_NOTDIR;
    *out = at;
    return 0;
}

/* Whether a file's asset is there to read: a module run without its asset
 * folder knows its names, and the first one missing says so in the log. */
static int asset_present(const ollix_asset_entry* e) {
    char last;
    int present = e->size == 0 ||
                  (e->size <= READ_BYTES ? (uint32_t)ollix_asset_size(e->hash) == e->size
                                         : ollix_asset_read(e->hash, (int32_t)(e->size - 1), &last, 1) == 1);
    if (!present && !__atomic_exchange_n(&s_said_missing, 1, __ATOMIC_RELAXED)) {
        char line[PATH_BYTES + 256];
        int n = snprintf(line, sizeof line,
                         "ollix: the asset of %s (%.64s.bin) is missing: give the game its asset folder "
                         "(-assets DIR; the tools find GAME.assets beside GAME.wasm)", e->name, e->hash);
        ollix_log(line, n < (int)sizeof line ? n : (int)sizeof line - 1);
    }
    return present;
}

/* The node of an open descriptor, or null. Caller holds s_lock. */
static open_node* slot_of(__wasi_fd_t fd) {
    if (fd < FIRST_FD || (int64_t)fd - FIRST_FD >= s_open_slots) return NULL;
    open_node* o = &s_open[fd - FIRST_FD];
    return o->used ? o : NULL;
}

static int node_of(__wasi_fd_t fd, node* out) {
    if (fd == ROOT_FD) {
        *out = ROOT;
        return 1;
    }
    open_node* o = slot_of(fd);
    if (o) *out = o->at;
    return o != NULL;
}

/* The lowest free descriptor for `at`. Caller holds s_lock. */
static __wasi_errno_t slot_new(node at, __wasi_fd_t* fd) {
    int32_t i = 0;
    while (i < s_open_slots && s_open[i].used) i++;
    if (i == s_open_slots) {
        if (s_open_slots == MOST_OPEN) return __WASI_ERRNO_MFILE;
        int32_t slots = s_open_slots ? s_open_slots * 2 : 16;
        open_node* grown = realloc(s_open, (size_t)slots * sizeof *grown);
        if (!grown) return __WASI_ERRNO_NOMEM;
        memset(grown + s_open_slots, 0, (size_t)(slots - s_open_slots) * sizeof *grown);
        s_open = grown;
        s_open_slots = slots;
    }
    s_open[i] = (open_node){1, at, 0};
    *fd = (__wasi_fd_t)(FIRST_FD + i);
    return 0;
}

static uint64_t folder_inode(const char* path, uint32_t length) {
    uint64_t h = 14695981039346656037ull;  /* FNV-1a; files are numbered 1 up, folders apart */
    for (uint32_t i = 0; i < length; i++) h = (h ^ (unsigned char)path[i]) * 1099511628211ull;
    return h | 1ull << 63;
}

static void stat_of(node n, __wasi_filestat_t* st) {
    memset(st, 0, sizeof *st);
    st->dev = DEVICE;
    st->nlink = 1;
    if (n.folder) {
        st->filetype = __WASI_FILETYPE_DIRECTORY;
        st->ino = folder_inode(node_path(n), n.length);
    } else {
        st->filetype = __WASI_FILETYPE_REGULAR_FILE;
        st->ino = (uint64_t)n.first + 1;
        st->size = ollix_assets.entries[n.first].size;
    }
}

/* Reads a file's bytes at `offset` into the buffers; *total says how many. */
static __wasi_errno_t read_at(int32_t entry, uint64_t offset, const __wasi_iovec_t* iovs, size_t count,
                              size_t* total) {
    const ollix_asset_entry* e = &ollix_assets.entries[entry];
    *total = 0;
    for (size_t i = 0; i < count; i++) {
        uint64_t at = offset + *total;
        size_t want = iovs[i].buf_len;
        if (at >= e->size) break;
        if (want > e->size - at) want = (size_t)(e->size - at);
        size_t got = 0;
        while (got < want) {
            int32_t chunk = want - got > READ_BYTES ? READ_BYTES : (int32_t)(want - got);
            int32_t n = ollix_asset_read(e->hash, (int32_t)(at + got), iovs[i].buf + got, chunk);
            if (n <= 0) break;  /* the asset went away, or shrank, under the game */
            got += (size_t)n;
        }
        *total += got;
        if (got < want && *total == 0) return __WASI_ERRNO_IO;
        if (got < iovs[i].buf_len) break;
    }
    return 0;
}

/* ---- relative names ------------------------------------------------------------------ */

/* Once a game calls chdir, the C library makes a relative name absolute in one
 * buffer that all threads share, and two threads opening files at once swap names.
 * This takes its place (the C library's is weak): the same steps, in a buffer
 * of each thread's own. */
extern char* __wasilibc_cwd;
void __wasilibc_cwd_lock(void);
void __wasilibc_cwd_unlock(void);
int __wasilibc_find_abspath(const char* path, const char** abs_prefix, const char** relative_path);

int __wasilibc_find_relpath_alloc(const char* path, const char** abs_prefix, char** relative, size_t* relative_length,
                                  int can_realloc) {
    static __thread char* s_absolute;
    static __thread size_t s_absolute_bytes;
    const char* absolute = path;
    if (path[0] != '/') {
        if (path[0] == '.' && path[1] == '/') path += 2;
        __wasilibc_cwd_lock();
        size_t folder = strlen(__wasilibc_cwd), length = strlen(path);
        int slash = folder == 0 || __wasilibc_cwd[folder - 1] != '/';
        size_t bytes = folder + slash + length + 1;
        if (bytes > s_absolute_bytes) {
            char* grown = realloc(s_absolute, bytes);
            if (!grown) {
                __wasilibc_cwd_unlock();
                errno = ENOMEM;
                return -1;
            }
            s_absolute = grown;
            s_absolute_bytes = bytes;
        }
        memcpy(s_absolute, __wasilibc_cwd, folder);
        __wasilibc_cwd_unlock();
        if (slash) s_absolute[folder] = '/';
        memcpy(s_absolute + folder + slash, path, length + 1);
        absolute = s_absolute;
    }
    const char* inside;
    int fd = __wasilibc_find_abspath(absolute, abs_prefix, &inside);
    if (fd < 0) return -1;
    size_t bytes = strlen(inside) + 1;
    if (*relative_length < bytes) {
        char* grown = can_realloc ? realloc(*relative, bytes) : NULL;
        if (!grown) {
            errno = can_realloc ? ENOMEM : ERANGE;
            return -1;
        }
        *relative = grown;
        *relative_length = bytes;
    }
    memcpy(*relative, inside, bytes);
    return fd;
}

/* ---- the wrapped WASI calls -------------------------------------------------------- */

__wasi_errno_t __real___wasi_fd_read(__wasi_fd_t fd, const __wasi_iovec_t* iovs, size_t iovs_len,
                                     __wasi_size_t* nread);
__wasi_errno_t __real___wasi_fd_seek(__wasi_fd_t fd, __wasi_filedelta_t offset, __wasi_whence_t whence,
                                     __wasi_filesize_t* position);
__wasi_errno_t __real___wasi_fd_tell(__wasi_fd_t fd, __wasi_filesize_t* position);
__wasi_errno_t __real___wasi_fd_close(__wasi_fd_t fd);
__wasi_errno_t __real___wasi_fd_fdstat_get(__wasi_fd_t fd, __wasi_fdstat_t* stat);
__wasi_errno_t __real___wasi_fd_filestat_get(__wasi_fd_t fd, __wasi_filestat_t* stat);
__wasi_errno_t __real___wasi_fd_pread(__wasi_fd_t fd, const __wasi_iovec_t* iovs, size_t iovs_len,
                                      __wasi_filesize_t offset, __wasi_size_t* nread);

__wasi_errno_t __wrap___wasi_fd_prestat_get(__wasi_fd_t fd, __wasi_prestat_t* prestat) {
    if (fd != ROOT_FD) return __WASI_ERRNO_BADF;  /* the sandbox preopens nothing else */
    prestat->tag = __WASI_PREOPENTYPE_DIR;
    prestat->u.dir.pr_name_len = 1;
    return 0;
}

__wasi_errno_t __wrap___wasi_fd_prestat_dir_name(__wasi_fd_t fd, uint8_t* path, __wasi_size_t length) {
    if (fd != ROOT_FD) return __WASI_ERRNO_BADF;
    if (length < 1) return __WASI_ERRNO_NAMETOOLONG;
    path[0] = '/';
    return 0;
}

__wasi_errno_t __wrap___wasi_path_open(__wasi_fd_t fd, __wasi_lookupflags_t lookup_flags, const char* path,
                                       __wasi_oflags_t oflags, __wasi_rights_t base, __wasi_rights_t inheriting,
                                       __wasi_fdflags_t fdflags, __wasi_fd_t* opened) {
    (void)lookup_flags, (void)inheriting;  /* no links to follow; rights are not kept */
    if (fd < ROOT_FD) return __WASI_ERRNO_NOTDIR;
    int writes = (base & RIGHTS_WRITE) || (oflags & __WASI_OFLAGS_TRUNC) || (fdflags & __WASI_FDFLAGS_APPEND);
    pthread_mutex_lock(&s_lock);
    node from, at;
    int missing_last = 0;
    __wasi_errno_t e = !node_of(fd, &from) ? __WASI_ERRNO_BADF
                       : !from.folder      ? __WASI_ERRNO_NOTDIR
                                           : resolve(from, path, &at, &missing_last);
    if (e == __WASI_ERRNO_NOENT && missing_last && (oflags & __WASI_OFLAGS_CREAT))
        e = __WASI_ERRNO_ROFS;
    else if (e)
        ;
    else if ((oflags & __WASI_OFLAGS_CREAT) && (oflags & __WASI_OFLAGS_EXCL))
        e = __WASI_ERRNO_EXIST;
    else if ((oflags & __WASI_OFLAGS_DIRECTORY) && !at.folder)
        e = __WASI_ERRNO_NOTDIR;
    else if (writes)
        e = at.folder ? __WASI_ERRNO_ISDIR : __WASI_ERRNO_ROFS;
    else if (!at.folder && !asset_present(&ollix_assets.entries[at.first]))
        e = __WASI_ERRNO_NOENT;
    else
        e = slot_new(at, opened);
    pthread_mutex_unlock(&s_lock);
    return e;
}

__wasi_errno_t __wrap___wasi_fd_read(__wasi_fd_t fd, const __wasi_iovec_t* iovs, size_t iovs_len,
                                     __wasi_size_t* nread) {
    if (fd < ROOT_FD) return __real___wasi_fd_read(fd, iovs, iovs_len, nread);
    pthread_mutex_lock(&s_lock);
    open_node* o = slot_of(fd);
    size_t total = 0;
    __wasi_errno_t e = fd == ROOT_FD || (o && o->at.folder) ? __WASI_ERRNO_ISDIR
                       : !o                                 ? __WASI_ERRNO_BADF
                                                            : read_at(o->at.first, o->offset, iovs, iovs_len, &total);
    if (!e) o->offset += total;
    pthread_mutex_unlock(&s_lock);
    *nread = (__wasi_size_t)total;
    return e;
}

__wasi_errno_t __wrap___wasi_fd_pread(__wasi_fd_t fd, const __wasi_iovec_t* iovs, size_t iovs_len,
                                      __wasi_filesize_t offset, __wasi_size_t* nread) {
    if (fd < ROOT_FD) return __real___wasi_fd_pread(fd, iovs, iovs_len, offset, nread);
    pthread_mutex_lock(&s_lock);
    open_node* o = slot_of(fd);
    size_t total = 0;
    __wasi_errno_t e = fd == ROOT_FD || (o && o->at.folder) ? __WASI_ERRNO_ISDIR
                       : !o                                 ? __WASI_ERRNO_BADF
                                                            : read_at(o->at.first, offset, iovs, iovs_len, &total);
    pthread_mutex_unlock(&s_lock);
    *nread = (__wasi_size_t)total;
    return e;
}

__wasi_errno_t __wrap___wasi_fd_seek(__wasi_fd_t fd, __wasi_filedelta_t delta, __wasi_whence_t whence,
                                     __wasi_filesize_t* position) {
    if (fd < ROOT_FD) return __real___wasi_fd_seek(fd, delta, whence, position);
    pthread_mutex_lock(&s_lock);
    open_node* o = slot_of(fd);
    __wasi_errno_t e = 0;
    if (fd == ROOT_FD || (o && o->at.folder)) {
        e = __WASI_ERRNO_SPIPE;  /* a folder is read with readdir's cookies */
    } else if (!o) {
        e = __WASI_ERRNO_BADF;
    } else {
        int64_t base = whence == __WASI_WHENCE_SET   ? 0
                       : whence == __WASI_WHENCE_CUR ? (int64_t)o->offset
                       : whence == __WASI_WHENCE_END ? (int64_t)ollix_assets.entries[o->at.first].size
                                                     : -1;
        int64_t to;
        if (base < 0)
            e = __WASI_ERRNO_INVAL;
        else if (__builtin_add_overflow(base, delta, &to))
            e = __WASI_ERRNO_OVERFLOW;
        else if (to < 0)
            e = __WASI_ERRNO_INVAL;
        else
            *position = o->offset = (uint64_t)to;  /* past the end too: reads there give 0 bytes */
    }
    pthread_mutex_unlock(&s_lock);
    return e;
}

__wasi_errno_t __wrap___wasi_fd_tell(__wasi_fd_t fd, __wasi_filesize_t* position) {
    if (fd < ROOT_FD) return __real___wasi_fd_tell(fd, position);
    return __wrap___wasi_fd_seek(fd, 0, __WASI_WHENCE_CUR, position);
}

__wasi_errno_t __wrap___wasi_fd_close(__wasi_fd_t fd) {
    if (fd < ROOT_FD) return __real___wasi_fd_close(fd);
    if (fd == ROOT_FD) return 0;  /* the C library finds every path through it: it stays */
    pthread_mutex_lock(&s_lock);
    open_node* o = slot_of(fd);
    if (o) o->used = 0;
    pthread_mutex_unlock(&s_lock);
    return o ? 0 : __WASI_ERRNO_BADF;
}

__wasi_errno_t __wrap___wasi_fd_fdstat_get(__wasi_fd_t fd, __wasi_fdstat_t* stat) {
    if (fd < ROOT_FD) return __real___wasi_fd_fdstat_get(fd, stat);
    pthread_mutex_lock(&s_lock);
    node n;
    int known = node_of(fd, &n);
    pthread_mutex_unlock(&s_lock);
    if (!known) return __WASI_ERRNO_BADF;
    memset(stat, 0, sizeof *stat);
    stat->fs_filetype = n.folder ? __WASI_FILETYPE_DIRECTORY : __WASI_FILETYPE_REGULAR_FILE;
    stat->fs_rights_base = n.folder ? RIGHTS_FOLDER : RIGHTS_FILE;
    stat->fs_rights_inheriting = n.folder ? RIGHTS_ALL : 0;
    return 0;
}

__wasi_errno_t __wrap___wasi_fd_filestat_get(__wasi_fd_t fd, __wasi_filestat_t* stat) {
    if (fd < ROOT_FD) return __real___wasi_fd_filestat_get(fd, stat);
    pthread_mutex_lock(&s_lock);
    node n;
    int known = node_of(fd, &n);
    pthread_mutex_unlock(&s_lock);
    if (!known) return __WASI_ERRNO_BADF;
    stat_of(n, stat);
    return 0;
}

/* What a path names, from the folder of descriptor fd. */
static __wasi_errno_t find(__wasi_fd_t fd, const char* path, node* out, int* missing_last) {
    if (fd < ROOT_FD) return __WASI_ERRNO_NOTDIR;
    pthread_mutex_lock(&s_lock);
    node from;
    __wasi_errno_t e = !node_of(fd, &from) ? __WASI_ERRNO_BADF
                       : !from.folder      ? __WASI_ERRNO_NOTDIR
                                           : resolve(from, path, out, missing_last);
    pthread_mutex_unlock(&s_lock);
    return e;
}

__wasi_errno_t __wrap___wasi_path_filestat_get(__wasi_fd_t fd, __wasi_lookupflags_t flags, const char* path,
                                               __wasi_filestat_t* stat) {
    (void)flags;
    node n;
    int missing_last;
    __wasi_errno_t e = find(fd, path, &n, &missing_last);
    if (!e) stat_of(n, stat);
    return e;
}

__wasi_errno_t __wrap___wasi_fd_readdir(__wasi_fd_t fd, uint8_t* buffer, __wasi_size_t length,
                                        __wasi_dircookie_t cookie, __wasi_size_t* used) {
    if (fd < ROOT_FD) return __WASI_ERRNO_NOTDIR;
    pthread_mutex_lock(&s_lock);
    node folder;
    __wasi_errno_t e = !node_of(fd, &folder) ? __WASI_ERRNO_BADF : !folder.folder ? __WASI_ERRNO_NOTDIR : 0;
    size_t put = 0;
    /* Cookie 0 is ".", 1 is "..", 2 + i the entry i of the table that begins a name inside. */
    const char* path = node_path(folder);
    uint32_t skip = folder.length ? folder.length + 1 : 0;  /* "path/" */
    uint64_t inode = folder_inode(path, folder.length);
    while (!e && put < length) {
        const char* name;
        size_t n;
        uint64_t next, ino;
        uint8_t type = __WASI_FILETYPE_DIRECTORY;
        if (cookie < 2) {
            name = cookie == 0 ? "." : "..";
            n = cookie + 1;
            next = cookie + 1;
            ino = inode;
        } else {
            uint64_t i = cookie - 2 < (uint64_t)folder.first ? (uint64_t)folder.first : cookie - 2;
            const ollix_asset_entry* entry = i < (uint64_t)ollix_assets.count ? &ollix_assets.entries[i] : NULL;
            if (!entry || !begins_with(entry->name, path, folder.length) || (skip && entry->name[skip - 1] != '/'))
                break;
            name = entry->name + skip;
            const char* slash = strchr(name, '/');
            n = slash ? (size_t)(slash - name) : strlen(name);
            uint64_t j = i + 1;
            if (slash) {  /* a folder inside: its names follow one another */
                while (j < (uint64_t)ollix_assets.count && begins_with(ollix_assets.entries[j].name, entry->name,
                                                                      skip + (uint32_t)n + 1))
                    j++;
                ino = folder_inode(entry->name, skip + (uint32_t)n);
            } else {
                type = __WASI_FILETYPE_REGULAR_FILE;
                ino = i + 1;
            }
            next = j + 2;
        }
        /* An entry that does not fit is cut where the buffer ends, as WASI has it. */
        __wasi_dirent_t d = {next, ino, (__wasi_dirnamlen_t)n, type};
        size_t take = length - put < sizeof d ? length - put : sizeof d;
        memcpy(buffer + put, &d, take);
        put += take;
        take = length - put < n ? length - put : n;
        memcpy(buffer + put, name, take);
        put += take;
        cookie = next;
    }
    pthread_mutex_unlock(&s_lock);
    *used = (__wasi_size_t)put;
    return e;
}

/* The calls that would change the folder: EROFS where a writable file system would
 * go ahead, and otherwise the error it would give first. `makes`: the call makes
 * the name (mkdir, symlink), which must not be there yet. */
static __wasi_errno_t change(__wasi_fd_t fd, const char* path, int makes) {
    node n;
    int missing_last = 0;
    __wasi_errno_t e = find(fd, path, &n, &missing_last);
    if (makes) return !e ? __WASI_ERRNO_EXIST : e == __WASI_ERRNO_NOENT && missing_last ? __WASI_ERRNO_ROFS : e;
    return e ? e : __WASI_ERRNO_ROFS;
}

__wasi_errno_t __wrap___wasi_path_create_directory(__wasi_fd_t fd, const char* path) {
    return change(fd, path, 1);
}

__wasi_errno_t __wrap___wasi_path_unlink_file(__wasi_fd_t fd, const char* path) {
    return change(fd, path, 0);
}

__wasi_errno_t __wrap___wasi_path_remove_directory(__wasi_fd_t fd, const char* path) {
    return change(fd, path, 0);
}

__wasi_errno_t __wrap___wasi_path_rename(__wasi_fd_t fd, const char* old_path, __wasi_fd_t new_fd,
                                         const char* new_path) {
    (void)new_fd, (void)new_path;
    return change(fd, old_path, 0);
}

__wasi_errno_t __wrap___wasi_path_link(__wasi_fd_t old_fd, __wasi_lookupflags_t flags, const char* old_path,
                                       __wasi_fd_t new_fd, const char* new_path) {
    (void)flags, (void)new_fd, (void)new_path;
    return change(old_fd, old_path, 0);
}

__wasi_errno_t __wrap___wasi_path_symlink(const char* old_path, __wasi_fd_t fd, const char* new_path) {
    (void)old_path;
    return change(fd, new_path, 1);
}

__wasi_errno_t __wrap___wasi_path_filestat_set_times(__wasi_fd_t fd, __wasi_lookupflags_t flags, const char* path,
                                                     __wasi_timestamp_t atim, __wasi_timestamp_t mtim,
                                                     __wasi_fstflags_t fst_flags) {
    (void)flags, (void)atim, (void)mtim, (void)fst_flags;
    return change(fd, path, 0);
}

__wasi_errno_t __wrap___wasi_path_readlink(__wasi_fd_t fd, const char* path, uint8_t* buffer,
                                           __wasi_size_t length, __wasi_size_t* used) {
    (void)buffer, (void)length;
    node n;
    int missing_last;
    __wasi_errno_t e = find(fd, path, &n, &missing_last);
    *used = 0;
    return e ? e : __WASI_ERRNO_INVAL;  /* nothing packed is a link */
}
