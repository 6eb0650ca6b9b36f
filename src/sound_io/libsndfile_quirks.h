#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What libsndfile does that this code works around, each in one place here,
// as seen with libsndfile 1.2.0 (Debian 12's 1.2.0-1+deb12u1). Each entry
// says how to tell that a later version no longer needs its work-around:
// either a test of LibsndfileQuirks, which shows the behaviour on the
// library alone, fails; or a test of the tool that fails today without the
// work-around passes without it.

namespace osdenoise {

// The header of a WAV, AIFF or CAF file is built in memory, in a buffer the
// library lets grow to 100 KiB by doubling; a header that needs more comes
// out incomplete, with no error, in a file that cannot be read back, and
// longer chunks are not even read. Headers are kept to half that. No longer
// needed when, with this raised to 1 MiB,
// MetadataModule.MetadataBeyondWhatTheHeaderHoldsIsLeftOutAndTheFileStaysReadable
// still reads its file back.
inline constexpr std::uint32_t kLongestHeader = 50 * 1024;

// SFC_GET_CUE was seen to copy each cue point but the last four bytes of
// the last one's name, which then keep what the buffer held: the buffer for
// it is zeroed, so that the name still ends. The cue points of the files the
// library writes itself come back whole in 1.2.0 (WAV and AIFF); to tell
// whether those of other programs' files do, fill the buffer with 0xFF and
// look at the last name of Containers/MetadataTravels' RF64 case.
std::vector<std::uint32_t> fCueReplyBuffer(std::size_t bytes);

// SFC_SET_BROADCAST_INFO and SFC_SET_CART_INFO look one byte ahead of the
// text as they copy its line ends, and write two bytes past its end from
// their copy: these zero bytes go after the text, or the file would hold
// whatever memory held there. No longer needed when
// LibsndfileQuirks.CodingHistoryTakesTwoBytesPastItsEnd fails.
inline constexpr std::size_t kTextTailZeros = 2;

// An AIFF file's software tag does not read back as it was written (the
// APPL chunk that holds it comes back with more after the text): AIFF files
// get none. No longer needed when
// LibsndfileQuirks.AiffSoftwareTagDoesNotReadBackAsWritten fails.
bool fCarriesSoftwareTag(int container);

// The library pads every chunk it writes to whole 4-byte words with zeros.
// In a LIST those zeros would read as a broken part, after which the library
// cannot find the sound data of the file it wrote: the last part is
// lengthened over them instead. False when the parts do not fill the list.
// No longer needed when MetadataTravel.CueLabelsOfAnyLengthKeepTheirNames
// passes with the list written as it is.
bool fPadListToWords(std::vector<unsigned char>& list, bool bigEndian);

// An acid chunk is read as its 24 bytes whatever its length, over what
// follows it: one of another length is left out. No longer needed when
// LibsndfileQuirks.ShortAcidChunkIsReadOverWhatFollows fails.
inline constexpr std::size_t kAcidChunkBytes = 24;

// Whether the library's seek finds any sample of a FLAC file exactly: only
// where its frames all hold the same count of samples, but for the last, as
// its STREAMINFO says, so that the seek can go by frame numbers. Elsewhere
// the file is read from its start. A seek can also miss where the header
// claims more samples than the file holds; a piece that comes back short
// then goes on from the start too (RecordingSource::fReadOnFromTheStart).
// No longer needed when Files/ReadingFlacInPieces passes with this true for
// every FLAC file and no piece read again (its cases
// Mono16VariableFramesReadFromTheStart and Stereo16ClaimingTwiceItsSamples
// fail today, the one and the other).
bool fFlacSeeksExactly(const std::string& path);

}  // namespace osdenoise
