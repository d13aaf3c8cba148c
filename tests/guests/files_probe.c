/* tests/guests/files_probe.c: a guest with the C library that reads its packed
 * files (tests/toolchain/files/data, packed with mallowbox_add_guest's ASSETS)
 * through the C library's own file calls. Each IN_DATA record is one command,
 * answered with one log line; a NAME is the rest of the line, spaces and all:
 *   fopen MODE NAME        fopen and fclose: "opened" or the errno's name
 *   open FLAGS NAME        open and close, FLAGS letters of r w b c t x d a (O_RDONLY,
 *                          O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_EXCL, O_DIRECTORY, O_APPEND)
 *   cat NAME               fread to the end: "N bytes fnv X" (FNV-1a, 32 bits)
 *   fgets N NAME           the lengths fgets gives with an N-byte buffer, to the end
 *   fgetc NAME             fgetc to the end: "N bytes fnv X", and what feof says
 *   getline NAME           the lengths getline gives, to the end
 *   words NAME             fscanf "%63s" to the end: how many words, the last one
 *   scandir NAME           scandir sorted by alphasort: how many names, the first and last
 *   seek OFFSET WHENCE NAME   fseek (WHENCE set, cur or end; after one fgetc),
 *                          then ftell, fgetc and feof
 *   lseek OFFSET WHENCE NAME  open, read of 1, lseek, read of 8: "lseek P read N"
 *   pread OFFSET COUNT NAME   open and pread: "N bytes fnv X"
 *   stat NAME, fstat NAME  "file SIZE" or "folder", ino and dev left out
 *   ls NAME                opendir, readdir to the end: the names with / after folders
 *   mkdir NAME, rmdir NAME, remove NAME, rename NAME (to NAME.new), access MODE NAME
 *                          "0" or the errno's name (MODE: f r w)
 *   chdir NAME             chdir, then what "cat level1.txt" gives there
 *   many N NAME            opens NAME N times: how many opened, the first errno,
 *                          and whether the lowest descriptor is taken again after a close
 *   threads N NAME         N threads read NAME, and as many data/level1.txt, 100 times
 *                          each: "same" when each thread's reads agree, else
 *                          "different" or the errno of a failed fopen
 *   system NULL, system COMMAND
 * Before the first command it says "files probe ready: data/level1.txt " and what
 * fopen of it gave, which tells the tools' tests whether the assets were found. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ollix_libc.h"

static const char* errno_name(int e) {
    static const struct {
        int value;
        const char* name;
    } names[] = {{ENOENT, "ENOENT"}, {EROFS, "EROFS"},   {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"},
                 {EEXIST, "EEXIST"}, {EINVAL, "EINVAL"}, {EBADF, "EBADF"},     {ENOSYS, "ENOSYS"},
                 {EACCES, "EACCES"}, {ESPIPE, "ESPIPE"}, {EIO, "EIO"},         {EMFILE, "EMFILE"},
                 {ENAMETOOLONG, "ENAMETOOLONG"}, {EOVERFLOW, "EOVERFLOW"}};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        if (names[i].value == e) return names[i].name;
    static char other[32];
    snprintf(other, sizeof other, "errno %d", e);
    return other;
}

static uint32_t fnv(uint32_t h, const void* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t*)bytes)[i]) * 16777619u;
    return h;
}
#define FNV_START 2166136261u

static int open_flags(const char* letters) {
    int flags = 0;
    for (const char* c = letters; *c; c++) {
        switch (*c) {
        case 'w': flags |= O_WRONLY; break;
        case 'b': flags |= O_RDWR; break;
        case 'c': flags |= O_CREAT; break;
        case 't': flags |= O_TRUNC; break;
        case 'x': flags |= O_EXCL; break;
        case 'd': flags |= O_DIRECTORY; break;
        case 'a': flags |= O_APPEND; break;
        case 'r': flags |= O_RDONLY; break;
        default: break;
        }
    }
    return flags;
}

static int whence_of(const char* word) {
    return !strcmp(word, "end") ? SEEK_END : !strcmp(word, "cur") ? SEEK_CUR : SEEK_SET;
}

/* fread to the end into one buffer; the count, or -1 with errno. */
static long cat(const char* name, uint32_t* hash) {
    FILE* f = fopen(name, "rb");
    if (!f) return -1;
    static char buffer[1 << 16];
    long total = 0;
    size_t n;
    *hash = FNV_START;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        *hash = fnv(*hash, buffer, n);
        total += (long)n;
    }
    int failed = ferror(f), why = errno;
    fclose(f);
    errno = why;
    return failed ? -1 : total;
}

typedef struct {
    const char* name;
    int failed;  /* an errno, or -1 when a read gave other bytes */
} reader_job;

static void* reader(void* argument) {
    reader_job* job = argument;
    uint32_t first = 0, hash;
    for (int i = 0; i < 100; i++) {
        FILE* f = fopen(job->name, "rb");
        if (!f) {
            job->failed = errno;
            return NULL;
        }
        char buffer[97];  /* an odd size, so that reads end at other places each time */
        size_t n;
        hash = FNV_START;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) hash = fnv(hash, buffer, n);
        fclose(f);
        if (i == 0) first = hash;
        if (hash != first) job->failed = -1;
    }
    return NULL;
}

static void run(char* line, char* out, size_t room) {
    char* space = strchr(line, ' ');
    const char* verb = line;
    const char* rest = space ? (*space = 0, space + 1) : line + strlen(line);
    char word[32] = "", word2[32] = "";
    const char* name = rest;
    /* Verbs that take one or two words before the name. */
    if (!strcmp(verb, "fopen") || !strcmp(verb, "open") || !strcmp(verb, "fgets") || !strcmp(verb, "many") ||
        !strcmp(verb, "threads") || !strcmp(verb, "access")) {
        sscanf(rest, "%31s", word);
        name = rest + strlen(word) + 1;
    } else if (!strcmp(verb, "seek") || !strcmp(verb, "lseek") || !strcmp(verb, "pread")) {
        sscanf(rest, "%31s %31s", word, word2);
        name = rest + strlen(word) + strlen(word2) + 2;
    }
    errno = 0;
    if (!strcmp(verb, "fopen")) {
        FILE* f = fopen(name, word);
        snprintf(out, room, "%s", f ? "opened" : errno_name(errno));
        if (f) fclose(f);
    } else if (!strcmp(verb, "open")) {
        int fd = open(name, open_flags(word), 0644);
        snprintf(out, room, "%s", fd >= 0 ? "opened" : errno_name(errno));
        if (fd >= 0) close(fd);
    } else if (!strcmp(verb, "cat")) {
        uint32_t hash;
        long n = cat(name, &hash);
        if (n < 0)
            snprintf(out, room, "%s", errno_name(errno));
        else
            snprintf(out, room, "%ld bytes fnv %08x", n, hash);
    } else if (!strcmp(verb, "fgets")) {
        FILE* f = fopen(name, "r");
        int size = atoi(word);
        char* buffer = malloc((size_t)size);
        size_t used = 0;
        out[0] = 0;
        if (!f) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            while (fgets(buffer, size, f) && used + 16 < room)
                used += (size_t)snprintf(out + used, room - used, "%s%zu", used ? " " : "", strlen(buffer));
            fclose(f);
        }
        free(buffer);
    } else if (!strcmp(verb, "fgetc")) {
        FILE* f = fopen(name, "r");
        if (!f) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            uint32_t hash = FNV_START;
            long n = 0;
            int c;
            while ((c = fgetc(f)) != EOF) {
                unsigned char byte = (unsigned char)c;
                hash = fnv(hash, &byte, 1);
                n++;
            }
            snprintf(out, room, "%ld bytes fnv %08x eof %d", n, hash, feof(f) ? 1 : 0);
            fclose(f);
        }
    } else if (!strcmp(verb, "getline")) {
        FILE* f = fopen(name, "r");
        char* text = NULL;
        size_t bytes = 0, used = 0;
        ssize_t n;
        out[0] = 0;
        if (!f) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            while ((n = getline(&text, &bytes, f)) >= 0 && used + 16 < room)
                used += (size_t)snprintf(out + used, room - used, "%s%zd", used ? " " : "", n);
            free(text);
            fclose(f);
        }
    } else if (!strcmp(verb, "words")) {
        FILE* f = fopen(name, "r");
        char text[64] = "";
        int count = 0;
        if (!f) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            while (fscanf(f, "%63s", text) == 1) count++;
            snprintf(out, room, "%d words, the last %s", count, text);
            fclose(f);
        }
    } else if (!strcmp(verb, "scandir")) {
        struct dirent** names;
        int n = scandir(name, &names, NULL, alphasort);
        if (n < 0) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            snprintf(out, room, "%d names, %s to %s", n, n ? names[0]->d_name : "-", n ? names[n - 1]->d_name : "-");
            for (int i = 0; i < n; i++) free(names[i]);
            free(names);
        }
    } else if (!strcmp(verb, "seek")) {
        FILE* f = fopen(name, "r");
        if (!f) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            fgetc(f);
            int r = fseek(f, atol(word), whence_of(word2));
            const char* why = r ? errno_name(errno) : "0";
            long at = ftell(f);
            int c = fgetc(f);
            snprintf(out, room, "fseek %s ftell %ld fgetc %d eof %d", why, at, c, feof(f) ? 1 : 0);
            fclose(f);
        }
    } else if (!strcmp(verb, "lseek")) {
        int fd = open(name, O_RDONLY);
        if (fd < 0) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            char buffer[8];
            ssize_t first = read(fd, buffer, 1);
            off_t at = lseek(fd, atol(word), whence_of(word2));
            const char* why = at < 0 ? errno_name(errno) : "";
            ssize_t n = read(fd, buffer, sizeof buffer);
            snprintf(out, room, "read %zd lseek %lld%s%s read %zd", first, (long long)at, *why ? " " : "", why, n);
            close(fd);
        }
    } else if (!strcmp(verb, "pread")) {
        int fd = open(name, O_RDONLY);
        if (fd < 0) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            size_t count = (size_t)atol(word2);
            char* buffer = malloc(count ? count : 1);
            ssize_t n = pread(fd, buffer, count, atol(word));
            if (n < 0)
                snprintf(out, room, "%s", errno_name(errno));
            else
                snprintf(out, room, "%zd bytes fnv %08x", n, fnv(FNV_START, buffer, (size_t)n));
            free(buffer);
            close(fd);
        }
    } else if (!strcmp(verb, "stat") || !strcmp(verb, "fstat")) {
        struct stat st;
        int r = -1;
        if (verb[0] == 'f') {
            int fd = open(name, O_RDONLY);
            if (fd >= 0) {
                r = fstat(fd, &st);
                close(fd);
            }
        } else {
            r = stat(name, &st);
        }
        if (r)
            snprintf(out, room, "%s", errno_name(errno));
        else if (S_ISDIR(st.st_mode))
            snprintf(out, room, "folder");
        else
            snprintf(out, room, "%s %lld", S_ISREG(st.st_mode) ? "file" : "other", (long long)st.st_size);
    } else if (!strcmp(verb, "ls")) {
        DIR* d = opendir(name);
        size_t used = 0;
        out[0] = 0;
        if (!d) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            struct dirent* e;
            while ((e = readdir(d)) && used + strlen(e->d_name) + 3 < room)
                used += (size_t)snprintf(out + used, room - used, "%s%s%s", used ? " " : "", e->d_name,
                                         e->d_type == DT_DIR ? "/" : "");
            closedir(d);
        }
    } else if (!strcmp(verb, "mkdir") || !strcmp(verb, "rmdir") || !strcmp(verb, "remove") ||
               !strcmp(verb, "rename") || !strcmp(verb, "access")) {
        char target[512];
        snprintf(target, sizeof target, "%s.new", name);
        int r = !strcmp(verb, "mkdir")    ? mkdir(name, 0755)
                : !strcmp(verb, "rmdir")  ? rmdir(name)
                : !strcmp(verb, "remove") ? remove(name)
                : !strcmp(verb, "rename") ? rename(name, target)
                                          : access(name, word[0] == 'w' ? W_OK : word[0] == 'r' ? R_OK : F_OK);
        snprintf(out, room, "%s", r ? errno_name(errno) : "0");
    } else if (!strcmp(verb, "chdir")) {
        if (chdir(name)) {
            snprintf(out, room, "%s", errno_name(errno));
        } else {
            uint32_t hash;
            long n = cat("level1.txt", &hash);
            if (n < 0)
                snprintf(out, room, "level1.txt %s", errno_name(errno));
            else
                snprintf(out, room, "level1.txt %ld bytes fnv %08x", n, hash);
            chdir("/");
        }
    } else if (!strcmp(verb, "many")) {
        int count = atoi(word), opened = 0, first_error = 0;
        int* fds = malloc(sizeof(int) * (size_t)count);
        for (int i = 0; i < count; i++) {
            fds[i] = open(name, O_RDONLY);
            if (fds[i] >= 0)
                opened++;
            else if (!first_error)
                first_error = errno;
        }
        int again = -1;
        if (opened > 1) {  /* the lowest is given again after a close */
            int lowest = fds[0];
            close(lowest);
            again = open(name, O_RDONLY);
            fds[0] = again;
        }
        for (int i = 0; i < count; i++)
            if (fds[i] >= 0) close(fds[i]);
        snprintf(out, room, "opened %d %s reused %s", opened, first_error ? errno_name(first_error) : "-",
                 again >= 0 && again == fds[0] && opened > 1 ? "yes" : "no");
        free(fds);
    } else if (!strcmp(verb, "threads")) {
        int count = atoi(word) * 2, failed = 0;
        pthread_t threads[32];
        reader_job jobs[32];
        if (count > 32) count = 32;
        for (int i = 0; i < count; i++) {
            jobs[i] = (reader_job){i % 2 ? "data/level1.txt" : name, 0};
            pthread_create(&threads[i], NULL, reader, &jobs[i]);
        }
        for (int i = 0; i < count; i++) {
            pthread_join(threads[i], NULL);
            if (!failed) failed = jobs[i].failed;
        }
        snprintf(out, room, "%s", !failed ? "same" : failed < 0 ? "different" : errno_name(failed));
    } else if (!strcmp(verb, "system")) {
        int r = system(!strcmp(name, "NULL") ? NULL : name);
        snprintf(out, room, "system %d %s", r, r == -1 ? errno_name(errno) : "-");
    } else {
        snprintf(out, room, "unknown command %s", verb);
    }
}

int32_t ollix_init(void) {
    FILE* f = fopen("data/level1.txt", "r");
    printf("files probe ready: data/level1.txt %s\n", f ? "opened" : errno_name(errno));
    if (f) fclose(f);
    return 0;
}

void ollix_update(void) {}

void ollix_on_data(int32_t pointer, int32_t length) {
    char line[1024], out[3000];
    size_t n = length < (int32_t)sizeof line - 1 ? (size_t)length : sizeof line - 1;
    memcpy(line, (const void*)(uintptr_t)pointer, n);
    line[n] = 0;
    run(line, out, sizeof out);
    printf("%s\n", out);
}
