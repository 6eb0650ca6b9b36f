/*
 * Sizes reply buffers, pads LIST chunks and inspects FLAC headers around libsndfile calls; the
 * functions share no state, and the FLAC check reads the file's bytes directly.
 */
#include "sound_io/libsndfile_quirks.h"

#include <fcntl.h>
#include <unistd.h>

namespace osdenoise {
namespace {

std::uint32_t fLoadWord(const unsigned char* at, bool bigEndian) {
  std::uint32_t word = 0;
  // i counts from the least significant byte, which lies at at[3] in big-endian order.
  for (int i = 0; i < 4; ++i) word |= std::uint32_t{at[bigEndian ? 3 - i : i]} << (8 * i);
  return word;
}

void fStoreWord(unsigned char* at, std::uint32_t word, bool bigEndian) {
  for (int i = 0; i < 4; ++i)
    at[bigEndian ? 3 - i : i] = static_cast<unsigned char>(word >> (8 * i));
}

}  // namespace

std::vector<std::uint32_t> fCueReplyBuffer(std::size_t bytes) {
  // Rounds up to whole words: 5 bytes give 2 words.
  return std::vector<std::uint32_t>((bytes + 3) / 4, 0);
}

bool fCarriesSoftwareTag(int container) { return container != SF_FORMAT_AIFF; }

bool fPadListToWords(std::vector<unsigned char>& list, bool bigEndian) {
  // Parts start after the 4-byte list type.
  std::size_t at = 4;
  std::size_t last = 0;
  while (at + 8 <= list.size()) {
    last = at;
    const std::uint32_t size = fLoadWord(&list[at + 4], bigEndian);
    at += 8 + std::size_t{size} + (size & 1);
  }
  // The pad byte after an odd last part may be missing.
  if (at != list.size() && at != list.size() + 1) return false;
  const std::size_t padded = (list.size() + 3) / 4 * 4;
  if (padded == list.size()) return true;
  // Only a list shorter than its type gets here, with no part to lengthen.
  if (last == 0) return false;
  list.resize(padded, 0);
  // A 17-byte list with one 5-byte part at 4 grows to 20, and that part's size becomes 20 - 4 - 8
  // = 8.
  fStoreWord(&list[last + 4], static_cast<std::uint32_t>(padded - last - 8), bigEndian);
  return true;
}

bool fFlacSeeksExactly(const std::string& path) {
  unsigned char head[12] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t got = pread(fd, head, sizeof head, 0);
  close(fd);
  // "fLaC", the STREAMINFO block's header (type 0, with or without the
  // last-block flag), then its least and most samples per frame.
  if (got != static_cast<ssize_t>(sizeof head) || head[0] != 'f' || head[1] != 'L' ||
      head[2] != 'a' || head[3] != 'C' || (head[4] & 0x7F) != 0) {
    return false;
  }
  // Both counts are 16-bit big-endian: 0x10 0x00 gives 4096.
  const unsigned least = head[8] << 8 | head[9];
  const unsigned most = head[10] << 8 | head[11];
  return least == most;
}

}  // namespace osdenoise
