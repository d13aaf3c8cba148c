/* tests/guests/asset_names.c: a freestanding guest that says the table of packed
 * files compiled into it (mallowbox-cc --assets), one log line an entry at start,
 * "NAME|HASH|SIZE|WHAT" where WHAT is "present" when its asset can be read whole,
 * "missing" when not and "empty" for no bytes, then "names N"; then a frame of
 * one pixel at every update. Each IN_DATA
 * record is a name to look up: "found HASH" or "none". */
#include "ollix_rt.h"

static char s_buffer[1 << 16];

/* Reads the asset whole, in pieces, and says whether every byte came. */
static const char* what_of(const ollix_asset_entry* e) {
    if (e->size == 0) return "empty";
    uint32_t at = 0;
    while (at < e->size) {
        int32_t n = ollix_asset_read(e->hash, (int32_t)at, s_buffer, (int32_t)sizeof s_buffer);
        if (n <= 0) return "missing";
        at += (uint32_t)n;
    }
    return at == e->size ? "present" : "missing";
}

int32_t ollix_init(void) {
    int32_t count = ollix_asset_count();
    for (int32_t i = 0; i < count; i++) {
        const ollix_asset_entry* e = ollix_asset_at(i);
        ollix_logf("%s|%s|%u|%s", e->name, e->hash, e->size, what_of(e));
    }
    ollix_logf("names %d%s", count, ollix_asset_at(count) || ollix_asset_at(-1) ? " (and more?)" : "");
    return 0;
}

/* A frame an update, so that the tools' steps need not wait for one. */
void ollix_update(void) {
    static uint32_t pixel = 0xff000000u;
    ollix_present(&pixel, 1, 1, 0);
}

void ollix_on_data(int32_t pointer, int32_t length) {
    char name[1024];
    uint32_t n = length < (int32_t)sizeof name - 1 ? (uint32_t)length : sizeof name - 1;
    memcpy(name, (const void*)(uintptr_t)pointer, n);
    name[n] = 0;
    const ollix_asset_entry* e = ollix_asset_find(name);
    if (e)
        ollix_logf("found %s", e->hash);
    else
        ollix_logf("none");
}
