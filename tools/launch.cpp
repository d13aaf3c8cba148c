// tools/launch.cpp: finding mallowbox beside the tool, and its scratch folder.
#include "launch.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

std::string program_beside(const std::string& name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    self[n] = 0;
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

scratch_dir::scratch_dir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0])) path = pattern;
}

scratch_dir::~scratch_dir() {
    if (path.empty()) return;
    // Only the tool's own files live here, none in folders.
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') unlink(file(e->d_name).c_str());
        closedir(d);
    }
    rmdir(path.c_str());
}
