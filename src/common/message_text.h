#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace osdenoise {

// The shortest decimal text that reads back as the same double, so that a
// message shows the value the file gave (1.0000001, not 1.000000); nan and
// inf for values that are not numbers.
std::string fNumberText(double value);

// "1 channel", "2 channels", "0 frames": a count and the thing it counts,
// given in the singular and made plural with an s.
std::string fCountText(std::int64_t count, std::string_view thing);

// Whether a system error says that no file can be opened for want of file
// handles, in this process (EMFILE) or in the whole system (ENFILE).
bool fIsOutOfFileHandles(int error);

// What such an error means and what to do about it, to follow a colon.
std::string fOutOfFileHandlesText(int error);

}  // namespace osdenoise
