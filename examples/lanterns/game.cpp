/* examples/lanterns/game.cpp: a game in C++20 against libc++. A firefly lights
 * the lanterns of a dark garden while moths, drawn to its glow, chase it through
 * the hedges; a moth that touches it sends it back to the gate and puts out the
 * lantern lit last. The arrow keys steer it; left alone for five seconds it plays
 * by itself (a search for the nearest dark lantern around the moths).
 *
 * The levels are text (LEVELS below, read by levels.h); IN_DATA sends new ones,
 * and a text with a mistake is refused by an exception that names its line,
 * while the old levels stay. Each frame is lit pixel by pixel by a pool of
 * std::thread workers in bands (band_pool.h); what a frame shows follows from
 * the updates and the input alone, never from the number of workers, so the
 * same source built natively draws the same.
 * Build: mallowbox-cc game.cpp -std=c++20 -fwasm-exceptions -o lanterns.wasm */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "band_pool.h"
#include "levels.h"
#include "ollix_input.h"
#include "ollix_libc.h"

namespace {

constexpr int WIDTH = 320, HEIGHT = 240;
constexpr int TILE = 16, HUD = 16;       // the lanterns' row is the top 16 pixels
constexpr int BAND_ROWS = 15;            // rows a worker lights at a time
constexpr int IDLE_UPDATES = 300;        // updates without a key before it plays by itself
constexpr int SAFE_UPDATES = 60;         // after a start: no moth can catch it
constexpr int CELEBRATION_UPDATES = 90;  // all lit: the garden glows, then the next level

// The levels the game comes with.
const char* const LEVELS = R"(; ';' begins a comment. A level: its name, the moths' speed (1, 2 or 4
; pixels an update; the firefly flies 2), then its map: # hedge, . path,
; S the gate (one), L a lantern (1 to 8), M a moth (up to 6).
level The yard
speed 1
####################
#S.....#.....#....L#
#.####.#.###.#.##..#
#.#..........#..#..#
#.#.###.####.##.#.##
#L.....M#..........#
#####.###.######.#.#
#.......#....L.#...#
#.#####.####.#.#.#.#
#.#L..#......#...#.#
#.#.#.######.#####.#
#...#.......M.....L#
####################

level The orchard
speed 1
####################
#L.......##.......L#
#.##.###.##.###.##.#
#.##.#........#.##.#
#....#.##M##..#....#
####.#.#...#..#.####
#S.....#.L.#.......#
####.#.##.##..#.####
#....#........#....#
#.##.###.##.###.##.#
#.M#.....##.....#M.#
#L.#.###....###.#.L#
####################

level The greenhouse
speed 2
####################
#S...#......#.....L#
#.##.#.####.#.###..#
#.#..........M#....#
#.#.##.#####.##.##.#
#L.....#...#.......#
###.####.L.####.####
#.......#...#......#
#.#####.##.##.####.#
#M#L...........L.#M#
#.#####.#####.####.#
#L.........M......L#
####################
)";

// ---- the game ---------------------------------------------------------------------

struct mover {
    int x = 0, y = 0;      // the centre, in pixels of the map
    int direction = -1;    // into STEPS, -1 still
    cell at() const { return {x / TILE, y / TILE}; }
    bool centred() const { return x % TILE == TILE / 2 && y % TILE == TILE / 2; }
};

mover mover_at(cell c) { return {c.x * TILE + TILE / 2, c.y * TILE + TILE / 2, -1}; }

struct game {
    std::vector<level> levels;
    size_t current = 0;
    level l;
    std::vector<int> lit;  // lantern indices in the order they were lit
    mover firefly;
    std::vector<mover> moths;
    uint32_t seed = 12345;
    uint32_t steps = 0, level_steps = 0;
    int safe = 0, caught = 0, celebration = 0;
    int idle = IDLE_UPDATES;  // updates since a key: it starts by playing itself
    bool held[4] = {};
};

game s_game;
std::vector<uint32_t> s_pixels(WIDTH* HEIGHT);
band_pool* s_pool;

uint32_t random_below(uint32_t n) {
    s_game.seed = s_game.seed * 1664525u + 1013904223u;
    return (s_game.seed >> 16) % n;
}

void start_level(size_t index) {
    game& s = s_game;
    s.current = index % s.levels.size();
    s.l = s.levels[s.current];
    s.lit.clear();
    s.firefly = mover_at(s.l.gate);
    s.moths.clear();
    for (cell c : s.l.moths) s.moths.push_back(mover_at(c));
    s.safe = SAFE_UPDATES;
    s.level_steps = 0;
    s.celebration = 0;
    std::printf("lanterns: level %zu, '%s': %zu lanterns, %zu moths\n", s.current + 1, s.l.name.c_str(),
                s.l.lanterns.size(), s.l.moths.size());
}

bool is_lit(int lantern) { return std::ranges::find(s_game.lit, lantern) != s_game.lit.end(); }

// The way to the nearest dark lantern, keeping off the moths' cells when it can.
int autopilot_direction() {
    const game& s = s_game;
    std::vector<cell> dark;
    for (int i = 0; i < (int)s.l.lanterns.size(); i++)
        if (!is_lit(i)) dark.push_back(s.l.lanterns[i]);
    auto near_moth = [&](cell c) {
        return std::ranges::any_of(s.moths, [&](const mover& m) {
            cell a = m.at();
            return std::abs(a.x - c.x) + std::abs(a.y - c.y) <= 1;
        });
    };
    std::vector<int> way = distances(s.l, dark, near_moth);
    cell here = s.firefly.at();
    if (way[here.y * s.l.width + here.x] < 0) way = distances(s.l, dark, [](cell) { return false; });
    int best = -1, best_steps = 1 << 30;
    for (int d = 0; d < 4; d++) {
        cell n = neighbour(here, d);
        int steps = s.l.open(n) ? way[n.y * s.l.width + n.x] : -1;
        if (steps >= 0 && steps < best_steps) best = d, best_steps = steps;
    }
    return best;
}

void move(mover& m, int speed) {
    if (m.direction < 0) return;
    m.x += STEPS[m.direction].x * speed;
    m.y += STEPS[m.direction].y * speed;
}

// At the centre of a cell the firefly turns: the first key held whose way is
// open (none: it waits), or the autopilot's way.
void steer_firefly() {
    game& s = s_game;
    if (!s.firefly.centred()) return;
    cell here = s.firefly.at();
    int wanted = -1;
    if (s.idle >= IDLE_UPDATES) wanted = autopilot_direction();
    for (int d = 0; d < 4 && wanted < 0 && s.idle < IDLE_UPDATES; d++)
        if (s.held[d] && s.l.open(neighbour(here, d))) wanted = d;
    s.firefly.direction = wanted;
}

// At a crossing a moth turns towards the firefly when it sees its glow (within
// six steps), else any way but back.
void steer_moth(mover& m) {
    const game& s = s_game;
    if (!m.centred()) return;
    cell here = m.at(), fly = s.firefly.at();
    bool sees = std::abs(here.x - fly.x) + std::abs(here.y - fly.y) <= 6;
    std::vector<int> ways;
    for (int d = 0; d < 4; d++)
        if (s.l.open(neighbour(here, d)) && (m.direction < 0 || d != (m.direction ^ 1))) ways.push_back(d);
    if (ways.empty()) {  // a dead end: back it goes
        m.direction = m.direction < 0 ? -1 : m.direction ^ 1;
        return;
    }
    if (sees) {
        auto closer = [&](int a, int b) {
            cell na = neighbour(here, a), nb = neighbour(here, b);
            return std::abs(na.x - fly.x) + std::abs(na.y - fly.y) < std::abs(nb.x - fly.x) + std::abs(nb.y - fly.y);
        };
        m.direction = *std::ranges::min_element(ways, closer);
    } else {
        m.direction = ways[random_below((uint32_t)ways.size())];
    }
}

void advance() {
    game& s = s_game;
    s.steps++;
    s.level_steps++;
    if (s.idle < IDLE_UPDATES && ++s.idle == IDLE_UPDATES) std::printf("lanterns: the firefly flies by itself\n");
    if (s.celebration > 0) {
        if (--s.celebration == 0) start_level(s.current + 1);
        return;
    }
    if (s.safe > 0) s.safe--;
    if (s.caught > 0) s.caught--;
    steer_firefly();
    move(s.firefly, 2);
    for (mover& m : s.moths) {
        steer_moth(m);
        move(m, s.l.moth_speed);
    }
    for (int i = 0; i < (int)s.l.lanterns.size(); i++) {
        mover lantern = mover_at(s.l.lanterns[i]);
        if (!is_lit(i) && std::abs(lantern.x - s.firefly.x) < 8 && std::abs(lantern.y - s.firefly.y) < 8) s.lit.push_back(i);
    }
    bool touched = std::ranges::any_of(s.moths, [&](const mover& m) {
        return std::abs(m.x - s.firefly.x) < 12 && std::abs(m.y - s.firefly.y) < 12;
    });
    if (touched && s.safe == 0) {
        if (!s.lit.empty()) s.lit.pop_back();
        s.firefly = mover_at(s.l.gate);
        s.safe = SAFE_UPDATES;
        s.caught = 20;
    }
    if (s.lit.size() == s.l.lanterns.size()) {
        std::printf("lanterns: '%s' lit in %u steps\n", s.l.name.c_str(), s.level_steps);
        s.celebration = CELEBRATION_UPDATES;
    }
}

// ---- pictures -----------------------------------------------------------------------

struct light {
    float x, y, reach, strength;  // reach: the squared distance at which it is a quarter as strong
};

struct colour {
    float r, g, b;
};

uint32_t noise(int x, int y) {
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

bool inside_circle(int dx, int dy, int r) { return dx * dx + dy * dy <= r * r; }

// What lies at a pixel of the map before the light falls on it; `glows` for
// what shines by itself.
colour ground(const game& s, int mx, int my, bool& glows) {
    glows = false;
    cell c{mx / TILE, my / TILE};
    if (!s.l.open(c)) {
        bool edge = (my % 8 == 0) || ((mx + (my / 8 % 2) * 8) % 16 == 0);
        int v = (int)(noise(mx / 4, my / 4) % 24);
        return edge ? colour{30, 70, 36} : colour{(float)(50 + v), (float)(150 + v), (float)(64 + v / 2)};
    }
    int v = (int)(noise(mx / 2, my / 2) % 20);
    colour floor{(float)(170 + v), (float)(140 + v), (float)(100 + v)};
    for (int i = 0; i < (int)s.l.lanterns.size(); i++) {
        mover at = mover_at(s.l.lanterns[i]);
        if (inside_circle(mx - at.x, my - at.y, 4)) {
            glows = is_lit(i);
            return glows ? colour{255, 214, 120} : colour{96, 96, 110};
        }
        if (std::abs(mx - at.x) <= 1 && my > at.y && my <= at.y + 7) return colour{50, 40, 30};  // its post
    }
    return floor;
}

colour creatures(const game& s, int mx, int my, colour under, bool& glows) {
    int span = (s.steps / 6) % 2 ? 6 : 3;  // the wings beat
    for (const mover& m : s.moths) {
        int dx = std::abs(mx - m.x), dy = my - m.y;
        if ((dx <= 1 && dy >= -3 && dy <= 3) || (dx >= 2 && dx <= span && dy >= -3 && dy <= 1 + dx / 3)) return {210, 200, 180};
    }
    bool blink = s.safe > 0 && (s.safe / 6) % 2;
    if (!blink && inside_circle(mx - s.firefly.x, my - s.firefly.y, 4)) {
        glows = true;
        return {240, 255, 160};
    }
    return under;
}

uint32_t pixel(colour c) {
    auto byte = [](float v) { return (uint32_t)std::clamp(v, 0.0f, 255.0f); };
    return 0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

void draw_hud(const game& s, int row) {
    for (int x = 0; x < WIDTH; x++) {
        colour c{24, 20, 36};
        for (int i = 0; i < (int)s.l.lanterns.size(); i++)
            if (inside_circle(x - (10 + i * 14), row - 8, 4)) c = is_lit(i) ? colour{255, 214, 120} : colour{70, 70, 84};
        for (int i = 0; i < (int)s.levels.size(); i++) {
            int left = WIDTH - 14 - i * 10;
            if (x >= left && x < left + 6 && row >= 5 && row < 11) c = i == (int)s.current ? colour{200, 220, 255} : colour{60, 64, 90};
        }
        s_pixels[row * WIDTH + x] = pixel(c);
    }
}

void draw_rows(const game& s, const std::vector<light>& lights, int top, int rows) {
    int left = (MAP_W - s.l.width) * TILE / 2, up = HUD + (MAP_H - s.l.height) * TILE / 2;
    float red = s.caught > 0 ? 1.0f + s.caught * 0.04f : 1.0f;
    for (int py = top; py < top + rows && py < HEIGHT; py++) {
        if (py < HUD) {
            draw_hud(s, py);
            continue;
        }
        for (int px = 0; px < WIDTH; px++) {
            int mx = px - left, my = py - up;
            if (mx < 0 || my < 0 || mx >= s.l.width * TILE || my >= s.l.height * TILE) {
                s_pixels[py * WIDTH + px] = 0xFF000000u;
                continue;
            }
            bool glows = false;
            colour c = creatures(s, mx, my, ground(s, mx, my, glows), glows);
            if (!glows) {
                float bright = 0.06f;
                for (const light& l : lights) {
                    float dx = (float)mx - l.x, dy = (float)my - l.y;
                    float near = l.reach / (l.reach + dx * dx + dy * dy);
                    bright += l.strength * near * near;
                }
                bright = std::min(bright, 1.5f);
                c = {c.r * bright * red, c.g * bright, c.b * bright};
            }
            s_pixels[py * WIDTH + px] = pixel(c);
        }
    }
}

void draw() {
    const game& s = s_game;
    std::vector<light> lights;
    float glow = s.celebration > 0 ? 1.0f + (CELEBRATION_UPDATES - s.celebration) * 0.02f : 1.0f;
    lights.push_back({(float)s.firefly.x, (float)s.firefly.y, 1600.0f, 1.3f});
    for (int i : s.lit) lights.push_back({(float)s.l.lanterns[i].x * TILE + TILE / 2, (float)s.l.lanterns[i].y * TILE + TILE / 2,
                                          1400.0f * glow, 1.0f});
    s_pool->run((HEIGHT + BAND_ROWS - 1) / BAND_ROWS,
                [&](int band) { draw_rows(s, lights, band * BAND_ROWS, BAND_ROWS); });
}

}  // namespace

extern "C" int32_t ollix_init(void) {
    try {
        s_game.levels = parse_levels(LEVELS);
    } catch (const level_error& e) {
        std::printf("lanterns: the shipped levels, line %d: %s\n", e.line, e.what());
        return 1;
    }
    unsigned processors = std::thread::hardware_concurrency();
    static band_pool pool(std::clamp(processors, 1u, 8u));
    s_pool = &pool;
    std::printf("lanterns: %zu levels, lit by %u threads of %u processors\n", s_game.levels.size(), pool.threads(),
                processors);
    start_level(0);
    ollix_set_tick(60);
    return 0;
}

extern "C" void ollix_update(void) {
    advance();
    draw();
    ollix_present(s_pixels.data(), WIDTH, HEIGHT, 0);
}

extern "C" void ollix_on_input(int32_t type, int32_t sub, int32_t len, int32_t a, int32_t b) {
    (void)sub;
    if (type != OLLIX_IN_KEYED_VALUE || b != OLLIX_DEV_KEYBOARD || len < OLLIX_KEY_RIGHT || len > OLLIX_KEY_UP) return;
    s_game.held[len - OLLIX_KEY_RIGHT] = OLLIX_KEY_IS_DOWN(a);
    if (s_game.idle >= IDLE_UPDATES) std::printf("lanterns: the player steers\n");
    s_game.idle = 0;
}

// New levels as text: all of them, or none when one line is wrong.
extern "C" void ollix_on_data(int32_t pointer, int32_t length) {
    std::string_view text((const char*)(uintptr_t)pointer, (size_t)length);
    try {
        s_game.levels = parse_levels(text);
        std::printf("lanterns: %zu new levels\n", s_game.levels.size());
        start_level(0);
    } catch (const level_error& e) {
        std::printf("lanterns: level text line %d: %s; the old levels stay\n", e.line, e.what());
    } catch (const std::bad_alloc&) {
        std::printf("lanterns: no memory for the level text; the old levels stay\n");
    }
}
