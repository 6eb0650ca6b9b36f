#pragma once

#include <string>

namespace osdenoise {

// Writes `text` as the whole of the file `path` (named by `option` in
// messages), so that a crash leaves the earlier file or the new one, never
// part of it: the text goes to a new file beside it, reaches the disk, and
// takes the earlier one's name. A path that leads to no regular file (a
// device, a pipe, /dev/stdout) is written to as it is. Throws Failure.
void fWriteWholeFile(const std::string& option, const std::string& path, const std::string& text);

// Throws Failure, before any work, when `path` could not be written by
// fWriteWholeFile: its folder cannot take a new file, or it is a folder.
void fCheckWholeFileWritable(const std::string& option, const std::string& path);

// The file's text; "" where it cannot be read.
std::string fReadWholeFile(const std::string& path);

}  // namespace osdenoise
