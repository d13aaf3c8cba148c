// examples/lanterns/levels.h: the lanterns' levels, read from their text (the
// format is told where game.cpp keeps its own): a parser that throws level_error,
// naming the line, for anything wrong, so that a text is taken whole or not at
// all; and the distances through a map, which its check and the autopilot share.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

constexpr int MAP_W = 20, MAP_H = 14;  // the most a map may have

struct cell {
    int x = 0, y = 0;
    bool operator==(const cell&) const = default;
};

struct level {
    std::string name;
    int line = 0;          // where its text begins, for what is wrong with it
    int moth_speed = 1;
    int width = 0, height = 0;
    std::vector<std::string> rows;
    std::vector<int> row_lines;  // the line of each row
    cell gate;
    std::vector<cell> lanterns, moths;

    bool open(cell c) const { return c.x >= 0 && c.y >= 0 && c.x < width && c.y < height && rows[c.y][c.x] != '#'; }
};

// What is wrong with a level text, and on which line.
struct level_error : std::runtime_error {
    int line;
    level_error(int at, const std::string& what) : std::runtime_error(what), line(at) {}
};

constexpr cell STEPS[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};  // right, left, down, up: the keys' order

inline cell neighbour(cell c, int direction) { return {c.x + STEPS[direction].x, c.y + STEPS[direction].y}; }

// Steps from every open cell to the nearest of `from` (-1: none), around the
// cells `blocked` says no to.
inline std::vector<int> distances(const level& l, const std::vector<cell>& from, const std::function<bool(cell)>& blocked) {
    std::vector<int> steps(l.width * l.height, -1);
    std::deque<cell> next;
    for (cell c : from) {
        steps[c.y * l.width + c.x] = 0;
        next.push_back(c);
    }
    while (!next.empty()) {
        cell c = next.front();
        next.pop_front();
        for (int d = 0; d < 4; d++) {
            cell n = neighbour(c, d);
            if (!l.open(n) || blocked(n) || steps[n.y * l.width + n.x] >= 0) continue;
            steps[n.y * l.width + n.x] = steps[c.y * l.width + c.x] + 1;
            next.push_back(n);
        }
    }
    return steps;
}

// A setting's number, from libc++'s std::stoi, whose exceptions become the line's.
inline int setting(const std::string& text, int at, std::initializer_list<int> allowed, const char* what) {
    size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::logic_error&) {  // std::invalid_argument, std::out_of_range
        used = 0;
    }
    if (used == 0 || used != text.size() || std::find(allowed.begin(), allowed.end(), value) == allowed.end())
        throw level_error(at, std::string(what) + ": '" + text + "' is not one of its values");
    return value;
}

inline void check_level(level& l) {
    if (l.rows.empty()) throw level_error(l.line, "the level '" + l.name + "' has no map");
    l.height = (int)l.rows.size();
    l.width = (int)l.rows[0].size();
    if (l.width < 3 || l.width > MAP_W || l.height < 3 || l.height > MAP_H)
        throw level_error(l.line, "the map of '" + l.name + "' is " + std::to_string(l.width) + " by " +
                                      std::to_string(l.height) + ": from 3 by 3 to 20 by 14");
    int gates = 0;
    for (int y = 0; y < l.height; y++)
        for (int x = 0; x < l.width; x++) {
            char t = l.rows[y][x];
            bool edge = x == 0 || y == 0 || x == l.width - 1 || y == l.height - 1;
            if (edge && t != '#') throw level_error(l.row_lines[y], "the map's edge must be hedge (#)");
            if (t == 'S') l.gate = {x, y}, gates++;
            if (t == 'L') l.lanterns.push_back({x, y});
            if (t == 'M') l.moths.push_back({x, y});
        }
    if (gates != 1) throw level_error(l.line, "'" + l.name + "' needs one gate (S), not " + std::to_string(gates));
    if (l.lanterns.empty() || l.lanterns.size() > 8) throw level_error(l.line, "'" + l.name + "' needs 1 to 8 lanterns (L)");
    if (l.moths.size() > 6) throw level_error(l.line, "'" + l.name + "' has more than 6 moths (M)");
    std::vector<int> from_gate = distances(l, {l.gate}, [](cell) { return false; });
    for (cell c : l.lanterns)
        if (from_gate[c.y * l.width + c.x] < 0)
            throw level_error(l.row_lines[c.y], "the lantern in column " + std::to_string(c.x + 1) + " cannot be reached");
}

// The levels of a text; level_error when anything in it is wrong.
inline std::vector<level> parse_levels(std::string_view text) {
    std::vector<level> levels;
    int number = 0;
    while (!text.empty()) {
        size_t end = std::min(text.find('\n'), text.size());
        std::string line(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line.starts_with("level ")) {
            if (!levels.empty()) check_level(levels.back());
            levels.emplace_back();
            levels.back().name = line.substr(6);
            levels.back().line = number;
            continue;
        }
        if (levels.empty()) throw level_error(number, "a line before the first 'level NAME'");
        level& l = levels.back();
        if (line.starts_with("speed ")) {
            if (!l.rows.empty()) throw level_error(number, "'speed' comes before the map");
            l.moth_speed = setting(line.substr(6), number, {1, 2, 4}, "speed takes 1, 2 or 4");
            continue;
        }
        if (line.find_first_not_of("#.SLM") != std::string::npos)
            throw level_error(number, std::string("'") + line[line.find_first_not_of("#.SLM")] +
                                          "' is no tile (# hedge, . path, S gate, L lantern, M moth)");
        if (!l.rows.empty() && line.size() != l.rows[0].size())
            throw level_error(number, "a row of " + std::to_string(line.size()) + " tiles, and the first has " +
                                          std::to_string(l.rows[0].size()));
        l.rows.push_back(line);
        l.row_lines.push_back(number);
    }
    if (levels.empty()) throw level_error(number, "no level in it");
    check_level(levels.back());
    return levels;
}
