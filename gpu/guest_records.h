// gpu/guest_records.h: the records a guest lays out in its memory for the bridge
// (a render pipeline's description, its vertex buffer and attribute entries, a
// bind group's entries), as plain structs of 32-bit words, and the one loader
// that copies a record out of guest memory, each word little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "little_endian.h"

// gpu_render_pipeline's description, 40 bytes.
struct guest_pipeline_description {
    uint32_t topology;             // 0 triangle list, 1 strip, 2 line list, 3 point list
    uint32_t cull;                 // 0 none, 1 back, 2 front
    uint32_t blend;                // 0 none, 1 alpha, 2 additive, 3 and up replace
    uint32_t depth;                // 0 no depth test, else the compare code
    uint32_t depth_write;          // non-zero: depth writes on
    uint32_t color_format;         // a format index
    uint32_t vertex_buffer_count;  // entries at vertex_buffers
    uint32_t attribute_count;      // entries at attributes
    uint32_t vertex_buffers;       // guest address of the vertex buffer entries
    uint32_t attributes;           // guest address of the attribute entries
};

// One vertex buffer slot, in slot order, 8 bytes.
struct guest_vertex_buffer {
    uint32_t stride;        // bytes from one vertex (or instance) to the next
    uint32_t per_instance;  // non-zero: advances per instance
};

// One vertex attribute, 16 bytes.
struct guest_vertex_attribute {
    uint32_t location;  // the shader location
    uint32_t format;    // the vertex format code
    uint32_t offset;    // bytes into the vertex
    uint32_t buffer;    // the vertex buffer slot that carries it
};

// One entry of gpu_bind_group, 20 bytes.
struct guest_binding {
    uint32_t binding;  // the binding number in the group
    uint32_t kind;     // 0 buffer, 1 texture, anything else sampler
    int32_t handle;    // the object bound
    uint32_t offset;   // buffers: the first byte bound
    int32_t size;      // buffers: the bytes bound; 0 or less: to the end
};

static_assert(sizeof(guest_pipeline_description) == 40, "the description is ten words");
static_assert(offsetof(guest_pipeline_description, color_format) == 20, "its colour format is word 5");
static_assert(offsetof(guest_pipeline_description, vertex_buffer_count) == 24, "its counts are words 6 and 7");
static_assert(offsetof(guest_pipeline_description, attributes) == 36, "its attribute address is the last word");
static_assert(sizeof(guest_vertex_buffer) == 8, "a vertex buffer entry is two words");
static_assert(offsetof(guest_vertex_buffer, per_instance) == 4, "the step mode follows the stride");
static_assert(sizeof(guest_vertex_attribute) == 16, "an attribute entry is four words");
static_assert(offsetof(guest_vertex_attribute, offset) == 8 && offsetof(guest_vertex_attribute, buffer) == 12,
              "location, format, offset, buffer");
static_assert(sizeof(guest_binding) == 20, "a binding entry is five words");
static_assert(offsetof(guest_binding, handle) == 8 && offsetof(guest_binding, size) == 16,
              "binding, kind, handle, offset, size");

// A copy of the record of type T at p (host memory already checked to hold
// sizeof(T) bytes), each word read as little-endian; read once, so a guest
// thread rewriting it meanwhile cannot make two reads of a field disagree.
template <typename T>
T load_guest_record(const uint8_t* p) {
    static_assert(sizeof(T) % 4 == 0, "guest records are whole 32-bit words");
    uint32_t words[sizeof(T) / 4];
    for (size_t i = 0; i < sizeof(T) / 4; i++) words[i] = load_u32le(p + 4 * i);
    T record;
    memcpy(&record, words, sizeof record);
    return record;
}
