#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

#include "sound_io/metadata.h"

namespace osdenoise {

// The tags that libsndfile does not carry, or carries only in part, travel
// through TagLib: every ID3v2 frame of an MP3, WAV or AIFF file (pictures,
// lyrics, custom texts and comments included), ID3v1, every Vorbis comment of
// a FLAC, Ogg Vorbis or Opus file under any field name and their pictures,
// FLAC picture blocks, and the whole RIFF INFO list. Each kind of tag of the
// cleaned file is replaced as a whole by the recording's, so that nothing
// stands twice and nothing libsndfile added of its own (a software tag, a
// vendor's ENCODER field) remains.

// Drops from `metadata` the chunks whose tags travel through TagLib (the
// ID3v2 chunk of WAV and AIFF files), which libsndfile would otherwise copy
// into a header of limited length.
void fLeaveTagChunksToTagLib(RecordingMetadata& metadata, const SF_INFO& info);

// What fCarryTags did: the names of the tags it carried (TagLib's property
// names, such as TITLE or ARCHIVE_ID; frames without one by their ID3v2
// name, such as APIC; PICTURE for Vorbis and FLAC pictures; "INFO ISBJ"
// for a RIFF INFO field; ID3v1), sorted, and those it left out.
struct TagReport {
  std::vector<std::string> Carried;
  std::vector<std::string> LeftOut;
};

// Writes the tags of the recording at `recordingPath` (a path that opens it
// afresh) into the finished file open as `descriptor` (for reading and
// writing), of the same container as `info` gives. A tag that cannot be
// read or written is left out with one sentence to `warn` that names it.
// Never fails.
TagReport fCarryTags(const std::string& recordingPath, int descriptor, const SF_INFO& info,
                     const WarningSink& warn);

}  // namespace osdenoise
