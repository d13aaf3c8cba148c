// parent/flow.cpp: flow-control grants computed from what the front end can take:
// IN_AUDIO_ROOM from the free room of an audio queue, IN_SEND_ROOM from free bytes.
#include "parent.h"

uint16_t audio_room_grant(uint64_t queued, uint64_t capacity) {
    if (queued >= capacity) return 0;
    uint64_t room = capacity - queued;
    return room > 65535 ? 65535 : (uint16_t)room;
}

uint16_t send_room_grant(uint64_t free_bytes) {
    uint64_t units = free_bytes / 64;  // a part of a unit would be a promise we cannot keep
    return units > 65535 ? 65535 : (uint16_t)units;
}

bool sandbox_grant_audio(sandbox* s, uint64_t queued, uint64_t capacity) {
    return sandbox_send(s, IN_AUDIO_ROOM, 0, audio_room_grant(queued, capacity), 0, 0);
}

bool sandbox_grant_send(sandbox* s, uint64_t free_bytes) {
    return sandbox_send(s, IN_SEND_ROOM, 0, send_room_grant(free_bytes), 0, 0);
}
