/* tests/guests/fault_saver.c: a guest whose threads replace the save in a loop,
 * for the kill -9 rounds. Every save checks itself: a 16-byte header (magic
 * "SAVE", the save's number, its length, a checksum of the body) and a body
 * whose bytes follow from the number, 16 to 65,536 bytes in all. It logs
 * "saving" once the threads run. */
#include "ollix_rt.h"

#define SAVERS 4
#define SAVE_MAX 65536

static unsigned char saves[SAVERS][SAVE_MAX];
static volatile uint32_t next_number;

static void saver(void* data) {
    unsigned char* save = (unsigned char*)data;
    for (;;) {
        uint32_t number = __atomic_add_fetch(&next_number, 1, __ATOMIC_RELAXED);
        uint32_t length = 16 + (number * 7919u) % (SAVE_MAX - 15);
        uint32_t sum = 0;
        for (uint32_t i = 16; i < length; i++) {
            save[i] = (unsigned char)(number * 31u + i * 7u);
            sum = sum * 33u + save[i];
        }
        uint32_t header[4] = {0x45564153u /* "SAVE" */, number, length, sum};
        memcpy(save, header, 16);
        ollix_store_write(save, (int32_t)length);
    }
}

int32_t ollix_init(void) {
    for (int i = 0; i < SAVERS; i++) ollix_thread_spawn(saver, saves[i], 0);
    ollix_logf("saving");
    return 0;
}

void ollix_update(void) {}
