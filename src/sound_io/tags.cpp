#include "sound_io/tags.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace osdenoise {

namespace {

int fContainer(const SF_INFO& info) { return info.format & SF_FORMAT_TYPEMASK; }

bool fIsId3Chunk(const std::string& id) { return id == "id3 " || id == "ID3 "; }

// ---- What cannot be read: checked on the recording's own bytes, as TagLib
// drops a damaged frame or block without a word ----

// Seen with TagLib 1.13 (Debian 12's 1.13-2+deb12u1), the one library whose
// behaviour this section works around. When a later TagLib says which frame
// or block it dropped, on the recordings of Kinds/DamagedTag in
// tests/tags_test.cpp, the checks here can give way to it.

class RawFile {
 public:
  explicit RawFile(const std::string& path) : in_(path, std::ios::binary) {
    in_.seekg(0, std::ios::end);
    size_ = in_ ? static_cast<std::int64_t>(in_.tellg()) : 0;
  }
  std::int64_t fSize() const { return size_; }
  // The bytes at `offset`, or nothing where the file ends before them.
  std::optional<std::vector<unsigned char>> fRead(std::int64_t offset, std::int64_t count) {
    if (offset < 0 || count < 0 || offset > size_ || count > size_ - offset) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    in_.clear();
    in_.seekg(offset);
    in_.read(reinterpret_cast<char*>(bytes.data()), count);
    if (!in_) return std::nullopt;
    return bytes;
  }

 private:
  std::ifstream in_;
  std::int64_t size_ = 0;
};

std::uint32_t fBigEndian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

std::uint32_t fLittleEndian(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint32_t fSynchsafe(const unsigned char* p) {
  return std::uint32_t{p[0] & 0x7fu} << 21 | std::uint32_t{p[1] & 0x7fu} << 14 |
         std::uint32_t{p[2] & 0x7fu} << 7 | std::uint32_t{p[3] & 0x7fu};
}

// A tag that cannot be read, or the part of it from a frame on: TagLib reads
// no frame after one that runs past its tag.
struct Damage {
  std::string Name;    // "ID3v2 tag"
  std::string Reason;  // why, after "is left out: "
};

// The first frame of the ID3v2 tag at `offset` whose size runs past the
// tag (within `room` bytes of the file), or the tag itself where it runs
// past them.
std::optional<Damage> fDamagedId3(RawFile& file, std::int64_t offset, std::int64_t room) {
  const auto header = file.fRead(offset, 10);
  if (!header || std::string(header->begin(), header->begin() + 3) != "ID3") return std::nullopt;
  const int version = (*header)[3];
  const std::int64_t size = fSynchsafe(header->data() + 6);
  const auto tag = file.fRead(offset + 10, size);
  if (!tag || 10 + size > room) return Damage{"ID3v2 tag", "its size runs past the file"};
  const std::size_t idBytes = version == 2 ? 3 : 4;
  const std::size_t headerBytes = version == 2 ? 6 : 10;
  std::size_t at = 0;
  if (((*header)[5] & 0x40) != 0 && version > 2 && tag->size() >= 4) {
    at = version == 4 ? fSynchsafe(tag->data()) : fBigEndian(tag->data(), 4) + 4;
  }
  while (at + headerBytes <= tag->size() && (*tag)[at] != 0) {
    const unsigned char* frame = tag->data() + at;
    const std::size_t length = version == 2   ? fBigEndian(frame + 3, 3)
                               : version == 4 ? fSynchsafe(frame + 4)
                                              : fBigEndian(frame + 4, 4);
    if (length > tag->size() - at - headerBytes) {
      const std::string id(frame, frame + idBytes);
      return Damage{"ID3v2 tag from frame '" + id + "' on",
                    "the size of '" + id + "' runs past the tag"};
    }
    at += headerBytes + length;
  }
  return std::nullopt;
}

// The ID3v2 chunk of a WAV or AIFF file, checked as above.
std::optional<Damage> fDamagedId3Chunk(RawFile& file, bool littleEndian) {
  for (std::int64_t at = 12; at + 8 <= file.fSize();) {
    const auto chunk = file.fRead(at, 8);
    if (!chunk) break;
    const std::int64_t length =
        littleEndian ? fLittleEndian(chunk->data() + 4) : fBigEndian(chunk->data() + 4, 4);
    if (fIsId3Chunk(std::string(chunk->begin(), chunk->begin() + 4))) {
      return fDamagedId3(file, at + 8, std::min(length, file.fSize() - at - 8));
    }
    at += 8 + length + (length & 1);
  }
  return std::nullopt;
}

std::optional<Damage> fDamagedTag(const std::string& path, int container) {
  RawFile file(path);
  switch (container) {
    case SF_FORMAT_MPEG:
      return fDamagedId3(file, 0, file.fSize());
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return fDamagedId3Chunk(file, true);
    case SF_FORMAT_AIFF:
      return fDamagedId3Chunk(file, false);
    default:
      return std::nullopt;
  }
}

// ---- Copying, one kind of tag at a time, each replacing the result's own ----
//
// A result whose tags are already the recording's (as for a recording with
// none, or with only those libsndfile writes as they were) is not touched,
// so that it stays what libsndfile wrote, byte for byte.

template <typename Map>
bool fSameMap(const Map& a, const Map& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    if (!b.contains(key) || !(b[key] == value)) return false;
  }
  return true;
}

bool fSameFrames(const TagLib::ID3v2::Tag& a, const TagLib::ID3v2::Tag& b) {
  const TagLib::ID3v2::FrameList& first = a.frameList();
  const TagLib::ID3v2::FrameList& second = b.frameList();
  if (first.size() != second.size()) return false;
  for (auto i = first.begin(), j = second.begin(); i != first.end(); ++i, ++j) {
    if ((*i)->render() != (*j)->render()) return false;
  }
  return true;
}

bool fSamePictures(const TagLib::List<TagLib::FLAC::Picture*>& a,
                   const TagLib::List<TagLib::FLAC::Picture*>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if ((*i)->render() != (*j)->render()) return false;
  }
  return true;
}

bool fSameXiph(const TagLib::Ogg::XiphComment& a, const TagLib::Ogg::XiphComment& b) {
  return fSameMap(a.fieldListMap(), b.fieldListMap()) &&
         fSamePictures(const_cast<TagLib::Ogg::XiphComment&>(a).pictureList(),
                       const_cast<TagLib::Ogg::XiphComment&>(b).pictureList());
}


void fCopyId3v2(const TagLib::ID3v2::Tag& from, TagLib::ID3v2::Tag& to) {
  // Not a copy of the tag's list: that would share the list's ownership of
  // the frames, and delete them a second time.
  const std::vector<TagLib::ID3v2::Frame*> existing(to.frameList().begin(), to.frameList().end());
  for (TagLib::ID3v2::Frame* frame : existing) to.removeFrame(frame);
  TagLib::ID3v2::FrameFactory* factory = TagLib::ID3v2::FrameFactory::instance();
  for (const TagLib::ID3v2::Frame* frame : from.frameList()) {
    TagLib::ID3v2::Frame* copy = factory->createFrame(frame->render(), from.header());
    if (copy != nullptr) to.addFrame(copy);
  }
}

TagLib::ID3v2::Version fId3Version(const TagLib::ID3v2::Tag& tag) {
  return tag.header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

void fCopyXiph(const TagLib::Ogg::XiphComment& from, TagLib::Ogg::XiphComment& to) {
  to.removeAllFields();
  to.removeAllPictures();
  for (const auto& [key, values] : from.fieldListMap()) {
    for (const TagLib::String& value : values) to.addField(key, value, false);
  }
  for (TagLib::FLAC::Picture* picture : const_cast<TagLib::Ogg::XiphComment&>(from).pictureList()) {
    to.addPicture(new TagLib::FLAC::Picture(picture->render()));
  }
}

using Names = std::set<std::string>;

// An ID3v2 tag's fields by TagLib's property names (TITLE, ARCHIVE_ID for
// a TXXX frame), the frames that have none (APIC) by their own.
void fNameId3(const TagLib::ID3v2::Tag& tag, Names& names) {
  const TagLib::PropertyMap properties = tag.properties();
  for (const auto& [key, values] : properties) names.insert(key.to8Bit(true));
  for (const TagLib::String& frame : properties.unsupportedData()) names.insert(frame.to8Bit(true));
}

void fNameXiph(const TagLib::Ogg::XiphComment& comment, Names& names) {
  for (const auto& [key, values] : comment.fieldListMap()) names.insert(key.to8Bit(true));
  if (!const_cast<TagLib::Ogg::XiphComment&>(comment).pictureList().isEmpty()) {
    names.insert("PICTURE");
  }
}

bool fCarryWave(const std::string& path, TagLib::IOStream& out, Names& carried) {
  TagLib::RIFF::WAV::File from(path.c_str(), false);
  TagLib::RIFF::WAV::File to(&out, false);
  // What TagLib cannot read as such holds no tag of its.
  if (!from.isValid()) return true;
  if (!to.isValid()) return false;
  fNameId3(*from.ID3v2Tag(), carried);
  for (const auto& [id, text] : from.InfoTag()->fieldListMap()) {
    carried.insert("INFO " + std::string(id.data(), id.size()));
  }
  if (from.hasID3v2Tag() == to.hasID3v2Tag() && fSameFrames(*from.ID3v2Tag(), *to.ID3v2Tag()) &&
      fSameMap(from.InfoTag()->fieldListMap(), to.InfoTag()->fieldListMap())) {
    return true;
  }
  fCopyId3v2(*from.ID3v2Tag(), *to.ID3v2Tag());
  TagLib::RIFF::Info::Tag& info = *to.InfoTag();
  for (const auto& [id, text] : info.fieldListMap()) info.removeField(id);
  for (const auto& [id, text] : from.InfoTag()->fieldListMap()) info.setFieldText(id, text);
  int kinds = TagLib::RIFF::WAV::File::NoTags;
  if (from.hasID3v2Tag()) kinds |= TagLib::RIFF::WAV::File::ID3v2;
  if (from.hasInfoTag()) kinds |= TagLib::RIFF::WAV::File::Info;
  if (kinds == TagLib::RIFF::WAV::File::NoTags) {
    to.strip();
    return true;
  }
  return to.save(static_cast<TagLib::RIFF::WAV::File::TagTypes>(kinds), TagLib::File::StripOthers,
                 fId3Version(*from.ID3v2Tag()));
}

bool fCarryAiff(const std::string& path, TagLib::IOStream& out, Names& carried) {
  TagLib::RIFF::AIFF::File from(path.c_str(), false);
  TagLib::RIFF::AIFF::File to(&out, false);
  // What TagLib cannot read as such holds no tag of its.
  if (!from.isValid()) return true;
  if (!to.isValid()) return false;
  fNameId3(*from.tag(), carried);
  if (from.hasID3v2Tag() == to.hasID3v2Tag() && fSameFrames(*from.tag(), *to.tag())) return true;
  fCopyId3v2(*from.tag(), *to.tag());
  return to.save(fId3Version(*from.tag()));
}

bool fCarryFlac(const std::string& path, TagLib::IOStream& out, Names& carried) {
  TagLib::FLAC::File from(path.c_str(), false);
  TagLib::FLAC::File to(&out, TagLib::ID3v2::FrameFactory::instance(), false);
  // What TagLib cannot read as such holds no tag of its.
  if (!from.isValid()) return true;
  if (!to.isValid()) return false;
  fNameXiph(*from.xiphComment(true), carried);
  if (!from.pictureList().isEmpty()) carried.insert("PICTURE");
  if (fSameXiph(*from.xiphComment(true), *to.xiphComment(true)) &&
      fSamePictures(from.pictureList(), to.pictureList())) {
    return true;
  }
  fCopyXiph(*from.xiphComment(true), *to.xiphComment(true));
  to.removePictures();
  for (TagLib::FLAC::Picture* picture : from.pictureList()) {
    to.addPicture(new TagLib::FLAC::Picture(picture->render()));
  }
  return to.save();
}

template <typename OggFile>
bool fCarryOgg(const std::string& path, TagLib::IOStream& out, Names& carried) {
  OggFile from(path.c_str(), false);
  OggFile to(&out, false);
  // What TagLib cannot read as such holds no tag of its.
  if (!from.isValid()) return true;
  if (!to.isValid()) return false;
  fNameXiph(*from.tag(), carried);
  if (fSameXiph(*from.tag(), *to.tag())) return true;
  fCopyXiph(*from.tag(), *to.tag());
  return to.save();
}

bool fCarryMpeg(const std::string& path, TagLib::IOStream& out, Names& carried) {
  TagLib::MPEG::File from(path.c_str(), false);
  TagLib::MPEG::File to(&out, TagLib::ID3v2::FrameFactory::instance(), false);
  // What TagLib cannot read as such holds no tag of its.
  if (!from.isValid()) return true;
  if (!to.isValid()) return false;
  fNameId3(*from.ID3v2Tag(true), carried);
  if (from.hasID3v1Tag()) carried.insert("ID3v1");
  if (from.hasID3v2Tag() == to.hasID3v2Tag() && from.hasID3v1Tag() == to.hasID3v1Tag() &&
      fSameFrames(*from.ID3v2Tag(true), *to.ID3v2Tag(true)) &&
      (!from.hasID3v1Tag() || fSameMap(from.ID3v1Tag()->properties(), to.ID3v1Tag()->properties()))) {
    return true;
  }
  fCopyId3v2(*from.ID3v2Tag(true), *to.ID3v2Tag(true));
  int kinds = TagLib::MPEG::File::NoTags;
  if (from.hasID3v2Tag()) kinds |= TagLib::MPEG::File::ID3v2;
  if (from.hasID3v1Tag()) {
    kinds |= TagLib::MPEG::File::ID3v1;
    TagLib::Tag::duplicate(from.ID3v1Tag(), to.ID3v1Tag(true), true);
  }
  if (kinds == TagLib::MPEG::File::NoTags) {
    to.strip();
    return true;
  }
  return to.save(kinds, TagLib::File::StripOthers, fId3Version(*from.ID3v2Tag()),
                 TagLib::File::DoNotDuplicate);
}

bool fCarry(const std::string& path, int container, int encoding, TagLib::IOStream& out,
            Names& carried) {
  switch (container) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return fCarryWave(path, out, carried);
    case SF_FORMAT_AIFF:
      return fCarryAiff(path, out, carried);
    case SF_FORMAT_FLAC:
      return fCarryFlac(path, out, carried);
    case SF_FORMAT_MPEG:
      return fCarryMpeg(path, out, carried);
    case SF_FORMAT_OGG:
      if (encoding == SF_FORMAT_OPUS) return fCarryOgg<TagLib::Ogg::Opus::File>(path, out, carried);
      if (encoding == SF_FORMAT_VORBIS)
        return fCarryOgg<TagLib::Ogg::Vorbis::File>(path, out, carried);
      return true;
    default:
      return true;
  }
}

}  // namespace

void fLeaveTagChunksToTagLib(RecordingMetadata& metadata, const SF_INFO& info) {
  const int container = fContainer(info);
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_AIFF)
    return;
  std::erase_if(metadata.Chunks, [](const RecordingChunk& chunk) { return fIsId3Chunk(chunk.Id); });
}

TagReport fCarryTags(const std::string& recordingPath, int descriptor, const SF_INFO& info,
                     const WarningSink& warn) {
  TagReport report;
  const int container = fContainer(info);
  if (const std::optional<Damage> damaged = fDamagedTag(recordingPath, container)) {
    warn("the recording's " + damaged->Name + " is left out: " + damaged->Reason);
    report.LeftOut.push_back(damaged->Name);
  }
  // The stream closes the duplicate it is given, and the writer's own
  // descriptor stays open for the commit.
  const int copy = dup(descriptor);
  Names carried;
  if (copy < 0) {
    warn("the recording's tags are left out: no file handle was left to write them");
    report.LeftOut.emplace_back("every tag");
    return report;
  }
  TagLib::FileStream out(copy, false);
  if (!fCarry(recordingPath, container, info.format & SF_FORMAT_SUBMASK, out, carried)) {
    warn("the recording's tags are left out: they could not be written into the cleaned file");
    report.LeftOut.emplace_back("every tag");
    return report;
  }
  report.Carried.assign(carried.begin(), carried.end());
  return report;
}

}  // namespace osdenoise
