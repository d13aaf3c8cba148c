// tests/unit/record_cases.h: what the record tests share: a header from its five
// fields, and whether two headers are the same field for field.
#pragma once

#include "records.h"

inline record_header rec(uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b) {
    return record_header{type, sub, len, a, b};
}

inline bool same(const record_header& x, const record_header& y) {
    return x.type == y.type && x.sub == y.sub && x.len == y.len && x.a == y.a && x.b == y.b;
}
