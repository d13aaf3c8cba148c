// sandbox/module_cache.h: the compiled-module cache (module_cache.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wasmtime.h>

namespace mallowbox {

// What names an entry: SHA-256 of the engine's version, its settings, the
// processor's features and the module's bytes.
struct cache_key {
    uint8_t bytes[32];
    char hex[65];  // the same, as 64 lower-case hex digits
};

// The stamp at the end of every entry, after the engine's serialized module: its
// own format (CACHE_MAGIC, whose last character is its version), the key it was
// written under, the length of what comes before it and that payload's
// checksum64, little-endian.
constexpr char CACHE_MAGIC[17] = "mallowbox code 1";
struct cache_stamp {
    char magic[16];
    uint8_t key[32];
    uint8_t payload_bytes[8];
    uint8_t checksum[8];
};
static_assert(sizeof(cache_stamp) == 64, "the stamp is 64 bytes");

// The most the folder holds: past it the entries used longest ago are removed.
constexpr uint64_t CACHE_MAX_BYTES = (uint64_t)1 << 30;

// Opens the cache folder: it must be a folder (no symbolic link), its owner this
// process's user, and nobody else may have access (mode 0700). A missing folder
// is made so. False, with a line that says why, when it is refused: then there
// is no cache for this run.
bool open_cache(const char* path);

// The cache folder's descriptor, or -1 without one.
int cache_folder();

// The key of a module's bytes under this engine on this processor.
void module_key(const uint8_t* bytes, size_t size, cache_key* out);

// The entry's name in the folder, "<hex>.compiled", and the name a child with
// `pid` writes it under before it is complete, "<hex>.<pid>.tmp".
void entry_name(const cache_key* key, char out[80]);
void temp_entry_name(const cache_key* key, int pid, char out[80]);

// Maps the entry for `key` into g_module when the folder holds one that passes
// every check: a regular file of one link, this user's, that nobody else may
// write, whose stamp is of this format, of this key and of its length, and whose
// checksum holds; the engine then maps the very inode that was checked. False
// when there is none (quietly) or it was refused (with a line that says why);
// the caller then compiles, and the new entry replaces a refused one.
bool load_cached_module(const cache_key* key);

// Makes g_module from a serialized module in `fd` (its first `payload_bytes`
// bytes), mapped by the engine through the descriptor's own inode (a copy from
// our own mapping where /proc is missing or the file may not hold code that
// runs, on a file system mounted noexec). The engine's error, or null.
wasmtime_error_t* map_serialized_module(int fd, uint64_t payload_bytes);

// Completes an entry a child wrote as `temp_name` into the folder (its serialized
// module, `payload_bytes` long, in `fd`): the stamp is appended, the file renamed
// into place and the folder cut back to CACHE_MAX_BYTES. A failure removes the
// temporary file and says why in a line; the run goes on. Any thread.
void write_cache_entry(int fd, const char* temp_name, const cache_key* key, uint64_t payload_bytes);

// Stamps the entry that start-up mapped as just used. After start-up.
void touch_cached_module();

// Says that an entry could not be written into the folder, and why.
void cache_write_failed(int error);

}  // namespace mallowbox
