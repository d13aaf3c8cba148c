// tools/wav_write.h: writing the guest's audio as a WAV file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Writes 4-byte frames (2 x int16 little-endian, the kit's audio convention) as
// a 16-bit stereo PCM WAV file at `rate` frames per second. False when the file
// cannot be written, with "can't write PATH: REASON" in *why.
bool wav_write(const std::string& path, const std::vector<uint8_t>& frames, uint32_t rate, std::string* why);
