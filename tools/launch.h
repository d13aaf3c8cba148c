// tools/launch.h: what both front ends do to start a sandbox: find mallowbox
// beside themselves, keep the frame-buffer file in a folder of its own.
#pragma once

#include <string>

// The path of `name` in the folder of the running executable.
std::string program_beside(const std::string& name);

// A fresh folder under /tmp, removed (with the files named in it) at the end.
struct scratch_dir {
    std::string path;  // empty when it could not be made
    explicit scratch_dir(const std::string& prefix);
    ~scratch_dir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};
