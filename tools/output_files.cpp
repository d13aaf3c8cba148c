// tools/output_files.cpp: output paths checked up front, and the error line for
// one that failed.
#include "output_files.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Takes the error as an argument, so a caller can report a code that no system call set, as
// can_write does with EISDIR.
std::string write_error(const std::string& path, int error) {
    return "can't write " + path + ": " + strerror(error);
}

bool can_write(const std::string& path, std::string* why) {
    size_t slash = path.rfind('/');
    // "a.png" gives ".", "/a.png" gives "/" and "out/a.png" gives "out".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *why = write_error(path, EISDIR);
        return false;
    }
    // Making a file needs write permission on the folder, and search permission to reach names in
    // it.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = write_error(path, errno);
        return false;
    }
    return true;
}

bool make_folder(const std::string& path, std::string* why) {
    struct stat st;
    if (mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return true;
    // A path already taken by something other than a folder is reported as ENOTDIR.
    int error = errno == EEXIST ? ENOTDIR : errno;
    *why = "can't make the folder " + path + ": " + strerror(error);
    return false;
}
