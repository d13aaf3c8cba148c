// wire/close_keeping_errno.h: closing a descriptor on a failure path without
// losing the errno that says what failed (close may set its own).
#pragma once

#include <errno.h>
#include <unistd.h>

inline void close_keeping_errno(int fd) {
    int error = errno;
    close(fd);
    errno = error;
}
