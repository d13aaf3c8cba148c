// wire/write_all.h: the one loop that writes bytes whole. Both ends of the link
// write records that must never be cut (the sandbox's standard output and error,
// the parent's end of the sandbox's standard input), and the sandbox writes whole
// files with it too: partial writes and EINTR go on, and a full non-blocking
// descriptor waits in poll for room, as a blocking one waits in write.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/uio.h>

// Writes every byte of the `count` pieces to `fd`; the pieces are used up as
// they go (their bases and lengths change). False at the first failed write,
// or one that wrote nothing.
inline bool write_all_iov(int fd, struct iovec* iov, int count) {
    while (count > 0) {
        ssize_t wrote = writev(fd, iov, count);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd room = {fd, POLLOUT, 0};
                poll(&room, 1, -1);
                continue;
            }
            return false;
        }
        if (wrote == 0) return false;
        size_t left = (size_t)wrote;
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            iov++;
            count--;
        }
        if (count > 0) {
            iov->iov_base = (uint8_t*)iov->iov_base + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

// Writes the `length` bytes at `data` to `fd` whole, as write_all_iov.
inline bool write_all_fd(int fd, const void* data, size_t length) {
    struct iovec one = {(void*)data, length};
    return write_all_iov(fd, &one, length ? 1 : 0);
}
