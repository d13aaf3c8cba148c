/* guest/ollix_assets.h: a game's files by their names. mallowbox-cc --assets PATH
 * (mallowbox_add_guest(... ASSETS PATH)) copies every file of the folder PATH into
 * the game's asset folder as <its SHA-256>.bin and compiles the table of their
 * names into the module; these calls look a name up in that table, freestanding
 * or with the C library (where fopen and the other file calls read the same
 * table, see ollix_libc.h).
 *
 * A name is the packed folder's own name, then the path inside it, with '/':
 * `--assets data` packs data/level1.txt as "data/level1.txt", and
 * `--assets readme.txt` (a single file) as "readme.txt". */
#ifndef OLLIX_ASSETS_H
#define OLLIX_ASSETS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* name;  /* "data/level1.txt" */
    const char* hash;  /* its asset, 64 lower-case hexadecimal digits, for ollix_asset_read */
    uint32_t size;     /* its bytes, at most 2^31 - 1 (ollix_asset_size says 0 above 64 MiB) */
} ollix_asset_entry;

/* The entry of a name, exactly as packed ("data/level1.txt", no "./" or "//"),
 * or null when the module has no such name. */
const ollix_asset_entry* ollix_asset_find(const char* name);

/* The table in the order of the names' bytes: ollix_asset_at(0) to
 * ollix_asset_at(ollix_asset_count() - 1); null outside that range. */
int32_t ollix_asset_count(void);
const ollix_asset_entry* ollix_asset_at(int32_t index);

/* The index of the first name not below the `length` bytes at `prefix`
 * (ollix_asset_count() when none is): the names of a folder, "data/" say, are
 * the entries from there on for as long as they begin with it. */
int32_t ollix_asset_first(const char* prefix, uint32_t length);

/* What mallowbox-cc writes into the module (the SDK's own default is empty). */
typedef struct {
    int32_t count;
    const ollix_asset_entry* entries;  /* sorted by name, bytes compared unsigned */
} ollix_asset_table;
extern const ollix_asset_table ollix_assets;

#ifdef __cplusplus
}
#endif

#endif /* OLLIX_ASSETS_H */
