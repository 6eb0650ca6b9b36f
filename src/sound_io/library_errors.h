#pragma once

#include <sndfile.h>

#include <string>

namespace osdenoise {

// The library's text, without the full stop it ends with, to go inside a sentence.
std::string fLibraryReason(const char* text);

// What to tell the user after a write into `file` handed over only `written`
// of `wanted` values, or all of them while the library recorded a failure.
// `savedErrno` is errno as the write left it, cleared just before the write.
// The text follows the file's name and a colon.
std::string fWriteFailureText(SNDFILE* file, int savedErrno, sf_count_t written,
                              sf_count_t wanted);

// The same for an sf_close that returned `closed`, not zero; `savedErrno` is
// errno as the close left it, cleared just before it.
std::string fCloseFailureText(int closed, int savedErrno);

}  // namespace osdenoise
