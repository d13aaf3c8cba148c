// sandbox/storage.h: assets and the save store (storage.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace mallowbox {

// Replaces the file at `path` with `length` bytes so that it always holds either
// its old contents or the new ones in full: a temporary file in the same
// directory is written, flushed and renamed over it. False, with the old file
// untouched, on any failure.
bool store_replace(const char* path, const uint8_t* data, size_t length);

// Opens `path` with `flags` (close-on-exec) when it is a regular file, never
// waiting on a FIFO or a device. The descriptor, or -1 with errno set (EINVAL
// for anything that is not a regular file).
int open_regular(const char* path, int flags);

// Removes a temporary store file that a killed process may have left.
void store_clean_up(const char* path);

}  // namespace mallowbox
