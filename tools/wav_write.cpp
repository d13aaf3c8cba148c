// tools/wav_write.cpp: a 16-bit stereo PCM WAV file from the guest's audio frames.
#include "wav_write.h"

#include <errno.h>
#include <stdio.h>

#include "little_endian.h"
#include "output_files.h"

namespace {

// Writes a WAV file in one pass: the 44-byte header is built in memory with the sizes already
// known, then goes out ahead of the audio.
void put_u32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t bytes[4];
    store_u32le(bytes, v);
    out->insert(out->end(), bytes, bytes + 4);
}

void put_u16(std::vector<uint8_t>* out, uint16_t v) {
    uint8_t bytes[2];
    store_u16le(bytes, v);
    out->insert(out->end(), bytes, bytes + 2);
}

// Copies exactly 4 characters, without a terminating zero, so tag must have at least 4.
void put_tag(std::vector<uint8_t>* out, const char* tag) {
    out->insert(out->end(), tag, tag + 4);
}

}  // namespace

bool wav_write(const std::string& path, const std::vector<uint8_t>& frames, uint32_t rate, std::string* why) {
    // Rounds down to whole 4-byte frames: of 10 bytes, 8 are written.
    uint32_t data_bytes = (uint32_t)(frames.size() & ~(size_t)3);
    std::vector<uint8_t> header;
    put_tag(&header, "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 of the header's 44 bytes, hence 36.
    put_u32(&header, 36 + data_bytes);
    put_tag(&header, "WAVE");
    put_tag(&header, "fmt ");
    put_u32(&header, 16);        // the size of this chunk
    put_u16(&header, 1);         // PCM
    put_u16(&header, 2);         // channels
    put_u32(&header, rate);
    put_u32(&header, rate * 4);  // bytes per second
    put_u16(&header, 4);         // bytes per frame
    put_u16(&header, 16);        // bits per sample
    put_tag(&header, "data");
    put_u32(&header, data_bytes);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        *why = write_error(path, errno);
        return false;
    }
    bool ok = fwrite(header.data(), 1, header.size(), f) == header.size() &&
              fwrite(frames.data(), 1, data_bytes, f) == data_bytes;
    int error = ok ? 0 : errno;
    // Closing flushes what is still buffered, so a full disk may show only here; an earlier error
    // is kept.
    if (fclose(f) != 0 && ok) error = errno, ok = false;
    if (!ok) *why = write_error(path, error ? error : EIO);
    return ok;
}
