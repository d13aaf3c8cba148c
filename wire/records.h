// wire/records.h: the link's records in C++, made from the one table of
// record_types.h: the type names, the 8-byte header and its packing, how many
// payload bytes follow a header in each direction, and the merge of an input
// record into the one waiting at the tail of the queue. The sandbox, the parent
// library, the tools and the tests all read records through this header.
#pragma once

#include <stdint.h>

#include "little_endian.h"
#include "record_types.h"

// The type names, an enum a direction: a switch over one (h.type cast to it)
// with no default names a forgotten row when it builds (-Wswitch, an error here).
#define WIRE_RECORD_NAME_IN(name, type) name = type,
#define WIRE_RECORD_NAME_OUT(name, type)
#define WIRE_RECORD_NAME(name, type, direction, payload, merge, use) WIRE_RECORD_NAME_##direction(name, type)
enum input_type { WIRE_RECORD_TYPES(WIRE_RECORD_NAME) };
#undef WIRE_RECORD_NAME_IN
#undef WIRE_RECORD_NAME_OUT
#define WIRE_RECORD_NAME_IN(name, type)
#define WIRE_RECORD_NAME_OUT(name, type) name = type,
enum output_type { WIRE_RECORD_TYPES(WIRE_RECORD_NAME) };
#undef WIRE_RECORD_NAME
#undef WIRE_RECORD_NAME_OUT
#undef WIRE_RECORD_NAME_IN

constexpr int RECORD_HEADER_BYTES = 8;

// One record header as its five fields; on the wire each is little-endian.
struct record_header {
    uint8_t type;  // record type
    uint8_t sub;   // small per-type value (pad number, key part)
    uint16_t len;  // payload length, or a per-type value
    int16_t a;     // first signed value
    int16_t b;     // second signed value
};
static_assert(sizeof(record_header) == 8, "a record header is 8 bytes");

inline void header_pack(const record_header& h, uint8_t out[RECORD_HEADER_BYTES]) {
    out[0] = h.type;
    out[1] = h.sub;
    store_u16le(out + 2, h.len);
    store_u16le(out + 4, (uint16_t)h.a);
    store_u16le(out + 6, (uint16_t)h.b);
}

inline record_header header_unpack(const uint8_t in[RECORD_HEADER_BYTES]) {
    return record_header{in[0], in[1], load_u16le(in + 2), (int16_t)load_u16le(in + 4),
                         (int16_t)load_u16le(in + 6)};
}

// ---- the rules of the table ----------------------------------------------------------

enum record_direction : uint8_t { RECORD_IN, RECORD_OUT };
enum record_payload : uint8_t { PAYLOAD_NONE, PAYLOAD_LEN, PAYLOAD_LEN_X4 };
enum record_merge : uint8_t { MERGE_NEVER, MERGE_SUM, MERGE_KEYED_VALUE, MERGE_KEYED_PAIR };
// USE_ON_INPUT first: a type without a row is a pass-through record.
enum record_use : uint8_t { USE_ON_INPUT, USE_ON_DATA, USE_ON_RESIZE, USE_QUIT, USE_STEP, USE_GRANT, USE_SENT };

// One row of the table.
struct record_kind {
    const char* name;  // "IN_DELTA"
    uint8_t type;
    record_direction direction;
    record_payload payload;
    record_merge merge;
    record_use use;
};

#define WIRE_RECORD_ROW(name, type, direction, payload, merge, use) \
    {#name, type, RECORD_##direction, PAYLOAD_##payload, MERGE_##merge, USE_##use},
inline constexpr record_kind RECORD_KINDS[] = {WIRE_RECORD_TYPES(WIRE_RECORD_ROW)};
#undef WIRE_RECORD_ROW
constexpr int RECORD_KIND_COUNT = sizeof RECORD_KINDS / sizeof RECORD_KINDS[0];

// The rules of one direction by type, for a lookup without a search. A type
// without a row has no payload and never merges.
struct record_rules {
    bool known[256];
    record_payload payload[256];
    record_merge merge[256];
    record_use use[256];
};

constexpr record_rules record_rules_of(record_direction direction) {
    record_rules r{};
    for (const record_kind& k : RECORD_KINDS) {
        if (k.direction != direction) continue;
        r.known[k.type] = true;
        r.payload[k.type] = k.payload;
        r.merge[k.type] = k.merge;
        r.use[k.type] = k.use;
    }
    return r;
}
inline constexpr record_rules INPUT_RULES = record_rules_of(RECORD_IN);
inline constexpr record_rules OUTPUT_RULES = record_rules_of(RECORD_OUT);

constexpr bool record_types_unique() {
    for (int i = 0; i < RECORD_KIND_COUNT; i++)
        for (int j = i + 1; j < RECORD_KIND_COUNT; j++)
            if (RECORD_KINDS[i].direction == RECORD_KINDS[j].direction && RECORD_KINDS[i].type == RECORD_KINDS[j].type)
                return false;
    return true;
}
static_assert(record_types_unique(), "two records of one direction share a type");

constexpr bool record_outputs_never_merge() {
    for (const record_kind& k : RECORD_KINDS)
        if (k.direction == RECORD_OUT && k.merge != MERGE_NEVER) return false;
    return true;
}
static_assert(record_outputs_never_merge(), "only input records are queued, so only they merge");

// The uses that cannot be columns of their own, held to the table: only
// ON_DATA hands a payload over (an input row with one and another use would be
// queued with its bytes and drop them), and only input records are used at all.
constexpr bool record_uses_fit() {
    for (const record_kind& k : RECORD_KINDS) {
        if ((k.direction == RECORD_OUT) != (k.use == USE_SENT)) return false;
        if (k.direction == RECORD_IN && (k.payload != PAYLOAD_NONE) != (k.use == USE_ON_DATA)) return false;
        if (k.direction == RECORD_IN && k.payload == PAYLOAD_LEN_X4) return false;  // ollix_on_data takes len bytes
        // Taken by the reader, or ending a take: never merged into one before it.
        if ((k.use == USE_GRANT || k.use == USE_QUIT || k.use == USE_STEP) && k.merge != MERGE_NEVER) return false;
    }
    return true;
}
static_assert(record_uses_fit(), "an input row's payload, merge and use do not fit together");

// Whether a queued input record ends a parent-clocked take (a step or the quit).
constexpr bool input_ends_step(uint8_t type) {
    return INPUT_RULES.use[type] == USE_STEP || INPUT_RULES.use[type] == USE_QUIT;
}

constexpr uint32_t record_payload_bytes(record_payload rule, uint16_t len) {
    return rule == PAYLOAD_LEN ? len : rule == PAYLOAD_LEN_X4 ? (uint32_t)len * 4 : 0;
}

// Payload bytes that follow the header of an input (parent to sandbox) record.
constexpr uint32_t input_payload_bytes(const record_header& h) {
    return record_payload_bytes(INPUT_RULES.payload[h.type], h.len);
}

// Payload bytes that follow the header of an output (sandbox to parent) record.
constexpr uint32_t output_payload_bytes(const record_header& h) {
    return record_payload_bytes(OUTPUT_RULES.payload[h.type], h.len);
}

// Whether `type` is an output record the table knows.
constexpr bool output_type_known(uint8_t type) {
    return OUTPUT_RULES.known[type];
}

// Merges input record `incoming` into `tail` when their types allow it; false
// leaves the tail alone, and the record is queued on its own.
inline bool merge_record(record_header* tail, const record_header& incoming) {
    if (tail->type != incoming.type) return false;
    switch (INPUT_RULES.merge[incoming.type]) {
    case MERGE_SUM: {
        int32_t sa = (int32_t)tail->a + incoming.a;
        int32_t sb = (int32_t)tail->b + incoming.b;
        if (sa < INT16_MIN || sa > INT16_MAX || sb < INT16_MIN || sb > INT16_MAX) return false;
        tail->a = (int16_t)sa;
        tail->b = (int16_t)sb;
        return true;
    }
    case MERGE_KEYED_VALUE:
        if (tail->len != incoming.len || tail->b != incoming.b) return false;
        tail->a = incoming.a;
        return true;
    case MERGE_KEYED_PAIR:
        if (tail->len != incoming.len || tail->sub != incoming.sub) return false;
        tail->a = incoming.a;
        tail->b = incoming.b;
        return true;
    case MERGE_NEVER:
        break;
    }
    return false;
}
