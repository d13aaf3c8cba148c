/* wire/record_types.h: every record type of the link, in one table, for C and
 * C++ alike. The sandbox, the parent library, the tools and the tests make
 * their names and rules from it (wire/records.h); the guest SDK makes the
 * OLLIX_IN_* names a guest sees from it (installed with the SDK). */
#ifndef WIRE_RECORD_TYPES_H
#define WIRE_RECORD_TYPES_H

/* X(name, type, direction, payload, merge, use), one row a record type:
 *   direction  IN: parent to sandbox; OUT: sandbox to parent
 *   payload    what follows the 8-byte header: NONE; LEN, len bytes; LEN_X4,
 *              len x 4 bytes (every other record is 8 bytes whatever its len says)
 *   merge      what a record does to a waiting one of its type at the tail of
 *              the input queue: NEVER (it is queued on its own); SUM (a and b
 *              summed while both sums fit 16 bits; the tail keeps its sub and
 *              len); KEYED_VALUE (same len and b: the tail takes the new a);
 *              KEYED_PAIR (same sub and len: the tail takes the new a and b)
 *   use        what the sandbox does with an input record: ON_INPUT (queued,
 *              handed to ollix_on_input); ON_DATA (queued with its payload,
 *              handed to ollix_on_data; the one use that delivers a payload);
 *              ON_RESIZE (ollix_on_resize); QUIT (queued; ends a parent-clocked
 *              take, and the process after its batch); STEP (queued; ends a
 *              parent-clocked take and is that mode's step, else as ON_INPUT);
 *              GRANT (the reader takes it as an allowance; never queued).
 *              Every output record is SENT.
 * An input type with no row is a pass-through record: queued as read, never
 * merged, 8 bytes long, handed to ollix_on_input. */
#define WIRE_RECORD_TYPES(X)                                                                  \
    X(IN_DELTA, 3, IN, NONE, SUM, ON_INPUT)                 /* a, b: signed deltas */         \
    X(IN_QUIT, 6, IN, NONE, NEVER, QUIT)                    /* the loop stops after its batch */ \
    X(IN_DATA, 7, IN, LEN, NEVER, ON_DATA)                  /* bytes for ollix_on_data */     \
    X(IN_RESIZE, 8, IN, NONE, NEVER, ON_RESIZE)             /* a, b: the new size */          \
    X(IN_AUDIO_ROOM, 9, IN, NONE, NEVER, GRANT)             /* len: audio frames granted */   \
    X(IN_SEND_ROOM, 10, IN, NONE, NEVER, GRANT)             /* len: units of 64 bytes */      \
    X(IN_KEYED_VALUE, 12, IN, NONE, KEYED_VALUE, ON_INPUT)  /* key (len, b), value a */       \
    X(IN_KEYED_PAIR, 13, IN, NONE, KEYED_PAIR, ON_INPUT)    /* key (sub, len), values a, b */ \
    X(IN_WHEEL, 14, IN, NONE, NEVER, ON_INPUT)              /* the kit's wheel: a, b steps */ \
    X(IN_STEP, 15, IN, NONE, NEVER, STEP)                   /* -clock parent: one pass, len ms */ \
    X(OUT_SEND, 1, OUT, LEN, NEVER, SENT)                   /* guest data, 1..4096 bytes */   \
    X(OUT_AUDIO, 2, OUT, LEN_X4, NEVER, SENT)               /* len 4-byte audio frames, 1..8192 */ \
    X(OUT_TICK, 3, OUT, NONE, NEVER, SENT)                  /* a: the update rate, 0..240 */  \
    X(OUT_LOG, 4, OUT, LEN, NEVER, SENT)                    /* text, no trailing NUL */       \
    X(OUT_FRAME, 5, OUT, NONE, NEVER, SENT)                 /* len: frame_number's low 16 bits */ \
    X(OUT_TEXT_INPUT, 6, OUT, NONE, NEVER, SENT)            /* a: 1 text input on, 0 off */   \
    X(OUT_MOUSE_MODE, 7, OUT, NONE, NEVER, SENT)            /* a: mouse mode 0..3 */          \
    X(OUT_RUMBLE, 8, OUT, NONE, NEVER, SENT)                /* sub pad, a first, b second, len third */

/* The input types as a guest's ollix_on_input sees them (the GRANT rows never
 * reach it; STEP only when the sandbox is not parent-clocked). */
#define WIRE_GUEST_NAME_IN(name, type) OLLIX_##name = type,
#define WIRE_GUEST_NAME_OUT(name, type)
#define WIRE_GUEST_NAME(name, type, direction, payload, merge, use) WIRE_GUEST_NAME_##direction(name, type)
enum { WIRE_RECORD_TYPES(WIRE_GUEST_NAME) };
#undef WIRE_GUEST_NAME
#undef WIRE_GUEST_NAME_OUT
#undef WIRE_GUEST_NAME_IN

#endif /* WIRE_RECORD_TYPES_H */
