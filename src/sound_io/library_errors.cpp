#include "sound_io/library_errors.h"

#include <cstring>

namespace osdenoise {
namespace {

// The reason for a failure, given once, and whether it came from the system
// (a full disk, a file-size limit, a failing device) or from the library.
struct FailureReason {
  std::string Text;
  bool FromSystem = false;
};

// The library words a system error as "System error : " and the system's own
// text, which errno gives too, or as a bare "System error"; the reason is
// shown once. Codes below zero are no error the library can name (asked for
// a text, it prints a complaint of its own).
FailureReason fFailureReason(int code, const char* libraryText, int savedErrno) {
  std::string library = code > 0 ? fLibraryReason(libraryText) : "";
  const std::string system = savedErrno != 0 ? std::strerror(savedErrno) : "";
  const std::string prefix = "System error : ";
  if (code == SF_ERR_SYSTEM) {
    library = library.starts_with(prefix) ? library.substr(prefix.size())
              : system.empty()            ? library
                                          : "";
  }
  const bool fromSystem = code == SF_ERR_SYSTEM || savedErrno != 0;
  if (library.empty()) return {system, fromSystem};
  if (system.empty() || system == library) return {library, fromSystem};
  return {library + ", " + system, fromSystem};
}

const char* const kDiskAdvice = "; free some disk space and run again";
const char* const kFormatAdvice = "; convert the recording to a format it writes, such as plain WAV";

// Values the library refused with no system error behind it: no disk is full,
// so the advice is about the format.
std::string fRefusal(const std::string& reason) {
  if (reason.empty()) {
    return std::string("libsndfile refused the values without saying why") + kFormatAdvice;
  }
  return "libsndfile refused the values (" + reason + ")" + kFormatAdvice;
}

}  // namespace

std::string fLibraryReason(const char* text) {
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return reason;
}

std::string fOpenFailureText(int savedErrno) {
  const int code = sf_error(nullptr);
  const FailureReason reason = fFailureReason(code, sf_strerror(nullptr), savedErrno);
  return "cannot be written: " + reason.Text + (reason.FromSystem ? kDiskAdvice : "");
}

std::string fWriteFailureText(SNDFILE* file, int savedErrno, sf_count_t written, sf_count_t wanted) {
  const int code = file != nullptr ? sf_error(file) : SF_ERR_NO_ERROR;
  const FailureReason reason = fFailureReason(code, code > 0 ? sf_strerror(file) : "", savedErrno);
  // An encoder that keeps the values and fails while passing them on reports
  // every value as written.
  if (written >= wanted) {
    return "cannot be completed: " +
           (reason.FromSystem ? reason.Text + kDiskAdvice : fRefusal(reason.Text));
  }
  const std::string shortfall = "only " + std::to_string(written) + " of " +
                                std::to_string(wanted) + " values could be written";
  if (reason.FromSystem) return shortfall + " (" + reason.Text + ")" + kDiskAdvice;
  return shortfall + ": " + fRefusal(reason.Text);
}

std::string fCloseFailureText(int closed, int savedErrno) {
  const FailureReason reason =
      fFailureReason(closed, closed > 0 ? sf_error_number(closed) : "", savedErrno);
  return "cannot be completed: " +
         (reason.FromSystem ? reason.Text + kDiskAdvice : fRefusal(reason.Text));
}

}  // namespace osdenoise
