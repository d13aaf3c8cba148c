/* examples/spheres/scene.c: the scene description, one statement a line:
 *   sphere X Y Z RADIUS R G B MIRROR    light X Y Z
 *   floor R G B R G B                   camera ORBIT HEIGHT
 * '#' starts a comment. A mistake anywhere unwinds the parser with longjmp to
 * the one place that reports it and throws the half-made scene away. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "spheres.h"

const char SCENE_DEFAULT[] =
    "# three spheres on a checkered floor\n"
    "sphere 0 1 0 1  0.9 0.25 0.2 0.25\n"
    "sphere -2.25 0.75 1 0.75  0.2 0.6 0.9 0.5\n"
    "sphere 1.75 0.5 1.5 0.5  0.95 0.85 0.3 0\n"
    "sphere 0.5 0.25 -2 0.25  0.3 0.9 0.4 0.75\n"
    "light -4 6 3\n"
    "floor 0.9 0.9 0.85  0.2 0.25 0.3\n"
    "camera 6 2.5\n";

typedef struct {
    const char* at;    /* the next character */
    int line;          /* 1-based, for the message */
    const char* why;   /* what went wrong, for the message */
    jmp_buf failed;    /* where a mistake goes */
    scene built;
} parser;

static _Noreturn void refuse(parser* p, const char* why) {
    p->why = why;
    longjmp(p->failed, 1);
}

static void skip_blanks(parser* p) {
    while (*p->at == ' ' || *p->at == '\t' || *p->at == '\r') p->at++;
    if (*p->at == '#')
        while (*p->at && *p->at != '\n') p->at++;
}

static double number(parser* p) {
    skip_blanks(p);
    char* end;
    double v = strtod(p->at, &end);
    if (end == p->at) refuse(p, "a number is missing");
    p->at = end;
    return v;
}

static vec3 triple(parser* p) {
    vec3 v;
    v.x = number(p);
    v.y = number(p);
    v.z = number(p);
    return v;
}

static bool word(parser* p, const char* w) {
    size_t n = strlen(w);
    if (strncmp(p->at, w, n) != 0 || (p->at[n] != ' ' && p->at[n] != '\t')) return false;
    p->at += n;
    return true;
}

static void add_sphere(parser* p) {
    if (p->built.count == SPHERES_MAX) refuse(p, "too many spheres");
    sphere s;
    s.centre = triple(p);
    s.radius = number(p);
    s.colour = triple(p);
    s.mirror = number(p);
    if (s.radius <= 0) refuse(p, "a sphere needs a radius above 0");
    if (s.mirror < 0 || s.mirror > 1) refuse(p, "a mirror value lies between 0 and 1");
    sphere* grown = realloc(p->built.spheres, (size_t)(p->built.count + 1) * sizeof *grown);
    if (!grown) refuse(p, "no memory left");
    p->built.spheres = grown;
    p->built.spheres[p->built.count++] = s;
}

static void statement(parser* p) {
    skip_blanks(p);
    if (*p->at == '\n' || !*p->at) return;
    if (word(p, "sphere")) add_sphere(p);
    else if (word(p, "light")) p->built.light = triple(p);
    else if (word(p, "floor")) p->built.floor_a = triple(p), p->built.floor_b = triple(p);
    else if (word(p, "camera")) p->built.orbit = number(p), p->built.height = number(p);
    else refuse(p, "no such statement");
    skip_blanks(p);
    if (*p->at && *p->at != '\n') refuse(p, "more than the statement takes");
}

/* Runs the statements; false after a mistake. The parser lives in the caller:
 * what longjmp comes back to must not keep its changing state in its own locals. */
static bool parse_all(parser* p) {
    if (setjmp(p->failed)) return false;
    for (;;) {
        statement(p);
        if (!*p->at) break;
        p->at++;  /* the '\n' */
        p->line++;
    }
    if (p->built.count == 0) refuse(p, "a scene needs a sphere");
    return true;
}

bool scene_parse(const char* text, scene* out) {
    parser p;
    memset(&p, 0, sizeof p);
    p.at = text;
    p.line = 1;
    p.built.orbit = 6;
    p.built.height = 2;
    p.built.floor_a = (vec3){1, 1, 1};
    p.built.light = (vec3){0, 10, 0};
    if (!parse_all(&p)) {
        fprintf(stderr, "spheres: scene line %d: %s; the old scene stays\n", p.line, p.why);
        free(p.built.spheres);
        return false;
    }
    free(out->spheres);
    *out = p.built;
    return true;
}
