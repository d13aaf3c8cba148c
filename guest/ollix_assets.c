/* guest/ollix_assets.c: the table of a game's packed files (ollix_assets.h), looked
 * up by name, for both runtimes. The module's table comes from mallowbox-cc
 * --assets; without one the SDK's empty table below stands in. */
#include <stddef.h>

#include "ollix_assets.h"

/* Weak, so that the table mallowbox-cc compiles in takes its place; weak also
 * keeps the compiler from taking the empty count for granted. */
__attribute__((weak)) const ollix_asset_table ollix_assets = {0, NULL};

/* The name against the `length` bytes at key, as strcmp would with key cut there. */
static int compare(const char* name, const char* key, uint32_t length) {
    for (uint32_t i = 0; i < length; i++) {
        unsigned char a = (unsigned char)name[i], b = (unsigned char)key[i];
        if (a != b) return a < b ? -1 : 1;  /* a name that ends first has a 0 here */
    }
    return name[length] ? 1 : 0;
}

int32_t ollix_asset_first(const char* prefix, uint32_t length) {
    int32_t low = 0, high = ollix_assets.count;
    while (low < high) {
        int32_t mid = low + (high - low) / 2;
        if (compare(ollix_assets.entries[mid].name, prefix, length) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

const ollix_asset_entry* ollix_asset_find(const char* name) {
    if (!name) return NULL;
    uint32_t length = 0;
    while (name[length]) length++;
    int32_t at = ollix_asset_first(name, length);
    if (at < ollix_assets.count && compare(ollix_assets.entries[at].name, name, length) == 0)
        return &ollix_assets.entries[at];
    return NULL;
}

int32_t ollix_asset_count(void) {
    return ollix_assets.count;
}

const ollix_asset_entry* ollix_asset_at(int32_t index) {
    return index >= 0 && index < ollix_assets.count ? &ollix_assets.entries[index] : NULL;
}
