#pragma once

#include <sndfile.h>

#include <string>

namespace osdenoise {

// The library's text, without the full stop it ends with, to go inside a sentence.
std::string fLibraryReason(const char* text);

// What to tell the user when the library failed to write a file. Each text
// follows the file's name and a colon. `savedErrno` is the system's error for
// the failed transfer of bytes to the file, 0 when none failed; advice about
// disk space is given only for a system error.

// A writer that the library did not open.
std::string fOpenFailureText(int savedErrno);

// A write into `file` that handed over only `written` of `wanted` values, or
// all of them while the library or the file failed; `file` is null where
// the library had no part in the failure (the file is closed).
std::string fWriteFailureText(SNDFILE* file, int savedErrno, sf_count_t written, sf_count_t wanted);

// An sf_close that returned `closed` (0 when only the file failed).
std::string fCloseFailureText(int closed, int savedErrno);

}  // namespace osdenoise
