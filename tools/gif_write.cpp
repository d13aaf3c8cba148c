// tools/gif_write.cpp: frames into an animated GIF through giflib: a palette of
// the frame's own colours when it has at most 256 (exact, as pixel games are),
// else giflib's median-cut quantiser. Opaque: the fourth byte of a pixel is
// neither shown nor a change of picture.
#include "gif_write.h"

#include <errno.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <math.h>
#include <unistd.h>

#include <unordered_map>

#include "output_files.h"

namespace {

constexpr long SHORTEST = 2;       // in 1/100 s: viewers show shorter delays slower, not faster
constexpr long LONGEST = 65535;    // the field's limit

long hundredths(double seconds) {
    return lround(seconds * 100);
}

bool fail(gif_film* g, int gif_error) {
    if (g->error.empty()) {
        bool system = gif_error == E_GIF_ERR_OPEN_FAILED || gif_error == E_GIF_ERR_WRITE_FAILED ||
                      gif_error == E_GIF_ERR_CLOSE_FAILED || gif_error == E_GIF_ERR_DISK_IS_FULL;
        g->error = system && errno ? write_error(g->path, errno)
                                   : "can't write " + g->path + ": " + GifErrorString(gif_error);
    }
    return false;
}

// Whether two frames of `pixels` show the same colours, whatever their alpha.
bool same_colours(const uint8_t* a, const uint8_t* b, size_t pixels) {
    for (size_t i = 0; i < pixels * 4; i += 4)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
    return true;
}

// The frame's own colours as its palette; false when it has more than 256.
bool exact_palette(const uint8_t* bgra, size_t pixels, std::vector<GifByteType>* indices,
                   std::vector<GifColorType>* colours) {
    std::unordered_map<uint32_t, GifByteType> seen;
    colours->clear();
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t* p = bgra + i * 4;
        uint32_t rgb = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
        auto found = seen.find(rgb);
        if (found == seen.end()) {
            if (colours->size() == 256) return false;
            found = seen.emplace(rgb, (GifByteType)colours->size()).first;
            colours->push_back({p[2], p[1], p[0]});
        }
        (*indices)[i] = found->second;
    }
    return true;
}

// The frame as palette indices with its palette. False when giflib failed.
bool to_palette(const uint8_t* bgra, size_t pixels, std::vector<GifByteType>* indices,
                std::vector<GifColorType>* colours) {
    indices->resize(pixels);
    if (exact_palette(bgra, pixels, indices, colours)) return true;
    std::vector<GifByteType> r(pixels), gr(pixels), b(pixels);
    for (size_t i = 0; i < pixels; i++) r[i] = bgra[i * 4 + 2], gr[i] = bgra[i * 4 + 1], b[i] = bgra[i * 4];
    int size = 256;
    colours->assign(256, GifColorType{0, 0, 0});
    if (GifQuantizeBuffer((unsigned)(pixels), 1, &size, r.data(), gr.data(), b.data(), indices->data(),
                          colours->data()) != GIF_OK)
        return false;
    colours->resize((size_t)size);
    return true;
}

// Writes the pending frame, shown for `delay` hundredths.
bool put_pending(gif_film* g, long delay) {
    if (delay < SHORTEST) delay = SHORTEST;
    if (delay > LONGEST) delay = LONGEST;
    std::vector<GifByteType> indices;
    std::vector<GifColorType> colours;
    if (!to_palette(g->pending.data(), (size_t)g->width * g->height, &indices, &colours))
        return fail(g, E_GIF_ERR_NOT_ENOUGH_MEM);  // the quantiser fails only for want of memory
    colours.resize((size_t)1 << GifBitSize((int)colours.size()), GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject((int)colours.size(), colours.data());
    if (!map) return fail(g, E_GIF_ERR_NOT_ENOUGH_MEM);
    GraphicsControlBlock gcb = {DISPOSE_DO_NOT, false, (int)delay, NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    bool ok = EGifPutExtension(g->gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
              EGifPutImageDesc(g->gif, 0, 0, (int)g->width, (int)g->height, false, map) == GIF_OK;
    GifFreeMapObject(map);
    for (uint32_t y = 0; ok && y < g->height; y++)
        ok = EGifPutLine(g->gif, indices.data() + (size_t)y * g->width, (int)g->width) == GIF_OK;
    if (!ok) return fail(g, g->gif->Error);
    g->frames++;
    return true;
}

// The screen and the loop-forever block, before the first picture.
bool put_start(gif_film* g) {
    EGifSetGifVersion(g->gif, true);
    if (EGifPutScreenDesc(g->gif, (int)g->width, (int)g->height, 8, 0, nullptr) != GIF_OK) return fail(g, g->gif->Error);
    static const GifByteType loop[3] = {1, 0, 0};  // sub-block 1: repeat 0 (for ever)
    bool ok = EGifPutExtensionLeader(g->gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
              EGifPutExtensionBlock(g->gif, 11, "NETSCAPE2.0") == GIF_OK &&
              EGifPutExtensionBlock(g->gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(g->gif) == GIF_OK;
    return ok || fail(g, g->gif->Error);
}

}  // namespace

bool gif_open(gif_film* g, const std::string& path, std::string* why) {
    g->path = path;
    // Opened here, not by giflib, which would make it readable by its owner only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = g->error = write_error(path, errno);
        return false;
    }
    int error = 0;
    g->gif = EGifOpenFileHandle(fd, &error);
    if (g->gif) return true;
    close(fd);
    fail(g, error);
    *why = g->error;
    return false;
}

bool gif_add(gif_film* g, const uint8_t* bgra, uint32_t width, uint32_t height, double seconds) {
    if (!g->gif || !g->error.empty()) return false;
    if (g->pending_at < 0 && g->frames == 0) {
        if (width == 0 || height == 0 || width > 65535 || height > 65535) return fail(g, E_GIF_ERR_DATA_TOO_BIG);
        g->width = width;
        g->height = height;
        if (!put_start(g)) return false;
    }
    if (width != g->width || height != g->height) {
        g->other_size++;
        return true;
    }
    size_t bytes = (size_t)width * height * 4;
    long at = hundredths(seconds);
    if (g->pending_at >= 0) {
        if (same_colours(g->pending.data(), bgra, (size_t)width * height)) return true;  // still the same picture
        if (at - g->pending_at < SHORTEST) {
            g->pending.assign(bgra, bgra + bytes);  // shown in its place
            return true;
        }
        if (!put_pending(g, at - g->pending_at)) return false;
    }
    g->pending.assign(bgra, bgra + bytes);
    g->pending_at = at;
    return true;
}

bool gif_close(gif_film* g, double seconds, std::string* why) {
    if (!g->gif) return false;
    if (g->error.empty() && g->pending_at >= 0) put_pending(g, hundredths(seconds) - g->pending_at);
    int error = 0;
    errno = 0;
    if (EGifCloseFile(g->gif, &error) != GIF_OK) fail(g, error);
    g->gif = nullptr;
    if (g->frames == 0) unlink(g->path.c_str());  // no frame came: no film, as no PNG
    if (g->error.empty()) return true;
    *why = g->error;
    return false;
}
