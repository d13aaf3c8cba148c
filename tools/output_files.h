// tools/output_files.h: the tools' output files (pictures, sound, recordings):
// checked before a run, so that a wrong folder is said at once and not after
// it, and named with the reason when one could not be written.
#pragma once

#include <string>

// "can't write PATH: REASON" for the errno value `error`.
std::string write_error(const std::string& path, int error);

// True when a file at `path` can be made: its folder exists and may be written.
// False with write_error(...) in *why.
bool can_write(const std::string& path, std::string* why);

// Makes the folder (one level) unless it is there. False with the reason in *why.
bool make_folder(const std::string& path, std::string* why);
