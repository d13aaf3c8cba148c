/* game.cpp: a new mallowbox game in C++ (C++20, libc++; ollix_libc.h says what
 * the C library does here, and the README what C++ does). The arrow keys move
 * the square, which leaves a fading trail; space changes its colour.
 * Build: mallowbox-cc game.cpp -std=c++20 -o game.wasm (add -fwasm-exceptions
 * for exceptions) */
#include <algorithm>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "ollix_input.h"
#include "ollix_libc.h"

namespace {

constexpr int WIDTH = 320, HEIGHT = 240, SIZE = 24, TRAIL = 16;

struct point {
    int x, y;
};

std::vector<uint32_t> pixels(WIDTH * HEIGHT);  // 0xAARRGGBB words
std::deque<point> trail;                       // where the square was, the newest first
point square{WIDTH / 2, HEIGHT / 2};
bool held[4];  // right, left, down, up
uint16_t space_seen;
uint32_t colour = 0xFF60D0A0;

void fill(point at, uint32_t rgb) {
    for (int r = std::max(at.y, 0); r < std::min(at.y + SIZE, HEIGHT); r++)
        std::fill_n(&pixels[r * WIDTH + std::max(at.x, 0)], std::min(at.x + SIZE, WIDTH) - std::max(at.x, 0), rgb);
}

}  // namespace

extern "C" int32_t ollix_init(void) {
    std::printf("game: hello from a C++ guest on %u processors\n", std::thread::hardware_concurrency());
    ollix_set_tick(60);
    return 0;
}

extern "C" void ollix_on_input(int32_t type, int32_t, int32_t len, int32_t a, int32_t b) {
    if (type != OLLIX_IN_KEYED_VALUE || b != OLLIX_DEV_KEYBOARD) return;
    if (len >= OLLIX_KEY_RIGHT && len <= OLLIX_KEY_UP) held[len - OLLIX_KEY_RIGHT] = OLLIX_KEY_IS_DOWN(a);
    if (len == OLLIX_KEY_SPACE && ollix_key_new_presses(a, &space_seen)) {
        colour = 0xFF000000u | (colour * 2654435761u >> 8);
        std::printf("game: colour %08x\n", colour);
    }
}

extern "C" void ollix_update(void) {
    trail.push_front(square);
    if (trail.size() > TRAIL) trail.pop_back();
    square.x = std::clamp(square.x + 3 * (held[0] - held[1]), 0, WIDTH - SIZE);
    square.y = std::clamp(square.y + 3 * (held[2] - held[3]), 0, HEIGHT - SIZE);
    std::ranges::fill(pixels, 0xFF203040u);
    for (int i = (int)trail.size() - 1; i >= 0; i--) {  // the oldest first, the darkest
        uint32_t shade = 0x30 + 0x0C * (uint32_t)(TRAIL - i);
        fill(trail[i], 0xFF000000u | shade << 16 | shade << 8 | shade);
    }
    fill(square, colour);
    ollix_present(pixels.data(), WIDTH, HEIGHT, 0);
}
