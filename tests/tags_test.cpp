// osdenoise-clean carries every tag of the recording into the result, as
// TagLib reads it: ID3v2 frames of MP3, WAV and AIFF files, Vorbis comments
// under any name and pictures of FLAC, Ogg Vorbis and Opus files, RIFF INFO;
// nothing twice, nothing added, damaged tags named and left out. The
// fixtures are tagged with TagLib and read back with it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/recording.h"
#include "support/run_tool.h"

namespace osdenoise {
namespace {

using namespace osdenoise::testing;

// One file format under test. The name becomes part of a test name, which GoogleTest limits to
// letters, digits and underscores.
struct Container {
  const char* Name;
  // Also the key by which fAddPicture and fPictures choose the TagLib class, so no two containers
  // may share a value.
  int Format;
  const char* Extension;
};
// GoogleTest finds this by argument lookup and prints the name in failures instead of the raw
// bytes of the struct.
void PrintTo(const Container& c, std::ostream* out) { *out << c.Name; }

const Container kWav{"Wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav"};
const Container kAiff{"Aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff"};
const Container kFlac{"Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac"};
const Container kVorbis{"OggVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, ".ogg"};
const Container kOpus{"Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, ".opus"};
const Container kMp3{"Mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, ".mp3"};
const Container kContainers[] = {kWav, kAiff, kFlac, kVorbis, kOpus, kMp3};

// TagLib takes a std::string as Latin-1 unless told otherwise, which would turn "ř" into two wrong
// characters.
TagLib::String fUtf8(const std::string& text) { return {text, TagLib::String::UTF8}; }

TagLib::PropertyMap fProperties(const std::string& path) {
  const TagLib::FileRef file(path.c_str());
  // A file TagLib cannot open gives an empty map, the same as one without tags.
  return file.isNull() ? TagLib::PropertyMap() : file.file()->properties();
}

// The fields alone, one "KEY=value" a line, without the frames TagLib
// reads no property from (pictures).
std::string fFieldsText(const TagLib::PropertyMap& properties) {
  std::string text;
  for (const auto& [key, values] : properties) {
    // A key with several values gives a line for each, so a doubled field shows up as a second
    // line. The map is ordered by key, so the order of fields in the file does not matter.
    for (const TagLib::String& value : values)
      text += key.to8Bit(true) + "=" + value.to8Bit(true) + "\n";
  }
  return text;
}

// Replaces the file's tags by `properties`: none left but those.
void fSetProperties(const std::string& path, const TagLib::PropertyMap& properties) {
  TagLib::FileRef file(path.c_str());
  ASSERT_FALSE(file.isNull()) << path;
  // This changes only TagLib's copy in memory; the save below writes it to disk.
  file.file()->setProperties(properties);
  ASSERT_TRUE(file.save()) << path;
}

// The common form of an ID3v2 picture frame and a FLAC picture block, so that one comparison
// serves all containers. The picture type is not part of it and is therefore not compared.
struct Picture {
  std::string Mime;
  std::string Description;
  std::string Data;
  bool operator==(const Picture&) const = default;
};

// The size is passed along because picture data may hold zero bytes, at which a plain C string
// would end.
TagLib::ByteVector fBytes(const std::string& text) {
  return {text.data(), static_cast<unsigned>(text.size())};
}
std::string fText(const TagLib::ByteVector& bytes) { return {bytes.data(), bytes.size()}; }

// The caller gets a raw pointer and must hand it to a tag's addFrame, which takes ownership;
// nothing here deletes it.
TagLib::ID3v2::AttachedPictureFrame* fPictureFrame(const Picture& picture) {
  auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
  frame->setMimeType(picture.Mime);
  frame->setDescription(fUtf8(picture.Description));
  frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  frame->setPicture(fBytes(picture.Data));
  return frame;
}

// As with fPictureFrame, ownership passes to the TagLib object whose addPicture receives the
// block.
TagLib::FLAC::Picture* fFlacPicture(const Picture& picture) {
  auto* block = new TagLib::FLAC::Picture;
  block->setMimeType(picture.Mime);
  block->setDescription(fUtf8(picture.Description));
  block->setType(TagLib::FLAC::Picture::FrontCover);
  block->setData(fBytes(picture.Data));
  return block;
}

std::vector<Picture> fFramePictures(const TagLib::ID3v2::Tag* tag) {
  std::vector<Picture> pictures;
  // TagLib may return a null tag for an MP3 without ID3v2, which counts here as having no
  // pictures.
  if (tag == nullptr) return pictures;
  for (TagLib::ID3v2::Frame* frame : tag->frameListMap()["APIC"]) {
    const auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    // Type, MIME and data are copied into strings, so the result stays valid after the TagLib file
    // that owns the frames is gone.
    pictures.push_back(
        {apic->mimeType().to8Bit(), apic->description().to8Bit(true), fText(apic->picture())});
  }
  return pictures;
}

std::vector<Picture> fBlockPictures(const TagLib::List<TagLib::FLAC::Picture*>& blocks) {
  std::vector<Picture> pictures;
  for (const TagLib::FLAC::Picture* block : blocks) {
    pictures.push_back(
        {block->mimeType().to8Bit(), block->description().to8Bit(true), fText(block->data())});
  }
  return pictures;
}

// Puts one more picture beside the tags already there. WAV, AIFF and MP3 hold it as an ID3v2
// frame, FLAC as a block of the file itself, and the Ogg formats inside their comment tag. The
// last branch takes whatever is left as Opus, so a new container needs a branch of its own here
// and in fPictures.
void fAddPicture(const std::string& path, const Container& c, const Picture& picture) {
  bool saved = false;
  if (c.Format == kWav.Format) {
    TagLib::RIFF::WAV::File file(path.c_str());
    file.ID3v2Tag()->addFrame(fPictureFrame(picture));
    saved = file.save();
  } else if (c.Format == kAiff.Format) {
    TagLib::RIFF::AIFF::File file(path.c_str());
    file.tag()->addFrame(fPictureFrame(picture));
    saved = file.save();
  } else if (c.Format == kMp3.Format) {
    TagLib::MPEG::File file(path.c_str());
    // Passing true creates the ID3v2 tag when the file has none, so the pointer can be used
    // directly.
    file.ID3v2Tag(true)->addFrame(fPictureFrame(picture));
    saved = file.save();
  } else if (c.Format == kFlac.Format) {
    TagLib::FLAC::File file(path.c_str());
    file.addPicture(fFlacPicture(picture));
    saved = file.save();
  } else if (c.Format == kVorbis.Format) {
    TagLib::Ogg::Vorbis::File file(path.c_str());
    file.tag()->addPicture(fFlacPicture(picture));
    saved = file.save();
  } else {
    TagLib::Ogg::Opus::File file(path.c_str());
    file.tag()->addPicture(fFlacPicture(picture));
    saved = file.save();
  }
  ASSERT_TRUE(saved) << path;
}

// The counterpart of fAddPicture, with the same choice by format. The temporary files live until
// the end of their return statement, and the pictures are copied out before that.
std::vector<Picture> fPictures(const std::string& path, const Container& c) {
  if (c.Format == kWav.Format)
    return fFramePictures(TagLib::RIFF::WAV::File(path.c_str()).ID3v2Tag());
  if (c.Format == kAiff.Format) return fFramePictures(TagLib::RIFF::AIFF::File(path.c_str()).tag());
  if (c.Format == kMp3.Format) return fFramePictures(TagLib::MPEG::File(path.c_str()).ID3v2Tag());
  if (c.Format == kFlac.Format)
    return fBlockPictures(TagLib::FLAC::File(path.c_str()).pictureList());
  if (c.Format == kVorbis.Format) {
    TagLib::Ogg::Vorbis::File file(path.c_str());
    return fBlockPictures(file.tag()->pictureList());
  }
  TagLib::Ogg::Opus::File file(path.c_str());
  return fBlockPictures(file.tag()->pictureList());
}

// Bytes that no encoding would shorten, long enough that no header of
// libsndfile's own (50 KiB at most) could hold them.
std::string fPictureData() {
  // 81920 bytes, above the 51200 of that limit. The fixed starting state makes every call return
  // the same bytes.
  std::string data(80 * 1024, '\0');
  unsigned state = 12345;
  for (char& byte : data) {
    // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on. The top
    // byte is taken because the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

// A recording of the container, with no tag at all but those `tag` gives it.
void fWriteTagged(const std::string& path, const Container& c, const TagLib::PropertyMap& properties) {
  // Length, deviation and seed are fixed, so two files of the same container start from the same
  // samples, tagged or not. The comparisons of a tagged result with a plain one depend on that.
  fWriteRecording(path, c.Format, 16000, 1, fNoisySignal(8000, 0.05, 3));
  // Runs for an empty map too, which clears fields that came with the writing of the file.
  fSetProperties(path, properties);
}

// The identifiers of a WAV or AIFF file's chunks, in order.
std::vector<std::string> fChunkIds(const std::string& path) {
  const std::string bytes = fReadText(path);
  // RIFF files store chunk lengths with the lowest byte first, AIFF files with the highest first.
  const bool little = bytes.compare(0, 4, "RIFF") == 0;
  std::vector<std::string> ids;
  // The first 12 bytes are the outer identifier, its length and the form type. The condition keeps
  // the 8 bytes of a chunk header within the file.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t length = 0;
    // Collects the length from its highest byte down. In a RIFF file the bytes 10 27 00 00 (hex)
    // are taken as 00, 00, 27, 10 and give 0x2710, or 10000.
    for (int i = 0; i < 4; ++i) {
      const auto byte =
          static_cast<unsigned char>(bytes[at + 4 + static_cast<std::size_t>(little ? 3 - i : i)]);
      length = length << 8 | byte;
    }
    ids.push_back(bytes.substr(at, 4));
    // Chunks are padded to an even length that the length field leaves out: a length of 5 moves on
    // by 8 + 5 + 1 = 14. The widening to size_t keeps a huge length from wrapping round at 32
    // bits.
    at += 8 + std::size_t{length} + (length & 1);
  }
  return ids;
}

// Runs osdenoise-clean instead of fRunTool's default program. The tool starts inside the folder,
// so the arguments name files relative to it.
ToolRun fClean(const TemporaryFolder& folder, const std::vector<std::string>& arguments) {
  RunOptions options;
  options.Program = OSDENOISE_CLEAN_PROGRAM;
  options.Arguments = arguments;
  return fRunTool(folder.path(), options);
}

void fExpectSameSamples(const std::string& path, const std::string& reference) {
  const Recording got = fReadRecording(path);
  const Recording want = fReadRecording(reference);
  // Must stop the function on a difference, since the memcmp below reads the same number of bytes
  // from both.
  ASSERT_EQ(got.Values.size(), want.Values.size());
  // Compares bits, not values, so even 0.0 against -0.0 counts as a difference.
  EXPECT_EQ(std::memcmp(got.Values.data(), want.Values.data(), got.Values.size() * sizeof(double)),
            0);
}

// ---- Each kind of tag, in each container ----

struct TagKind {
  // The test body looks for the name "Picture" to decide whether to add one, so that row cannot be
  // renamed alone.
  const char* Name;
  const char* Key;  // TagLib's property name; none for a picture alone
  std::string Value;
};
void PrintTo(const TagKind& kind, std::ostream* out) { *out << kind.Name; }

// The rows vary what could be lost on the way: a line break, a key of the user's own, a value of
// 71683 bytes, and characters beyond Latin-1, the last of which needs two units in UTF-16.
// "Nothing" checks that no tag appears where there was none.
const TagKind kKinds[] = {
    {"StandardText", "TITLE", "Dawn chorus, take 3"},
    {"CustomField", "ARCHIVE_ID", "BL-C1234/7"},
    {"Comment", "COMMENT", "wind from the north-east after 05:10"},
    {"Lyrics", "LYRICS", "first line\nsecond line"},
    {"SoftwareTag", "ENCODER", "FieldRecorder 2.1"},
    {"VeryLongValue", "NOTES", std::string(70 * 1024, 'n') + "end"},
    {"NonAscii", "ARTIST", "Dvořák · 東京 · 𝄞"},
    {"Nothing", "", ""},
    {"Picture", "", ""},
};

// Six containers times nine kinds make 54 tests. The plain TESTs below share this name but not the
// class: they run as TagsTravel, these as Containers/TagsTravel.
class TagsTravel : public ::testing::TestWithParam<std::tuple<Container, TagKind>> {};

TEST_P(TagsTravel, ResultHoldsTheRecordingsTagsExactlyAndTheSameSamples) {
  const auto& [c, kind] = GetParam();
  const std::string in = std::string("in") + c.Extension;
  const std::string out = std::string("out") + c.Extension;
  TemporaryFolder folder;
  TagLib::PropertyMap properties;
  // An empty key leaves the map empty, so the "Nothing" and "Picture" rows start from a file
  // without fields.
  if (*kind.Key != '\0') properties[kind.Key] = TagLib::StringList(fUtf8(kind.Value));
  fWriteTagged(folder / in, c, properties);
  const Picture picture{"image/png", "cover: Dvořák", fPictureData()};
  // Has to follow fWriteTagged, which writes the file anew and replaces its tags.
  if (std::string(kind.Name) == "Picture") fAddPicture(folder / in, c, picture);
  // The same samples in the same container without tags, cleaned below as the reference.
  fWriteTagged(folder / "plain.rec", c, {});

  const ToolRun run = fClean(folder, {in, out});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  // Intact tags must not cause a warning either.
  EXPECT_EQ(run.Errors, "");
  // The whole map: a field twice, or one that libsndfile added of its own
  // (a software tag, its ENCODER field), shows as a difference.
  EXPECT_EQ(fProperties(folder / out).toString().to8Bit(true),
            fProperties(folder / in).toString().to8Bit(true));
  // Checks the fixture itself. Without it, a field that TagLib failed to store would be missing on
  // both sides above and the comparison would still hold.
  EXPECT_EQ(fFieldsText(fProperties(folder / in)), fFieldsText(properties));
  EXPECT_EQ(fPictures(folder / out, c), fPictures(folder / in, c));
  // Each tag chunk once: the ID3v2 chunk, the LIST of INFO.
  if (c.Format == kWav.Format || c.Format == kAiff.Format) {
    std::vector<std::string> ids = fChunkIds(folder / out);
    // adjacent_find sees only neighbours, so equal identifiers have to be brought together first:
    // fmt, LIST, data, LIST sorts to LIST, LIST, data, fmt.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << ids.size() << " chunks";
  }
  // Cleaning changes the samples, so the result cannot be held against its input. It is held
  // against the cleaned plain recording, which shows that tags do not influence the samples.
  ASSERT_EQ(fClean(folder, {"plain.rec", "plain.out"}).Status, 0);
  fExpectSameSamples(folder / out, folder / "plain.out");
}

INSTANTIATE_TEST_SUITE_P(Containers, TagsTravel,
                         ::testing::Combine(::testing::ValuesIn(kContainers),
                                            ::testing::ValuesIn(kKinds)),
                         [](const ::testing::TestParamInfo<std::tuple<Container, TagKind>>& test) {
                           // The two names joined, such as WavStandardText, which must be unique
                           // within the suite.
                           return std::string(std::get<0>(test.param).Name) +
                                  std::get<1>(test.param).Name;
                         });

// The fields of a WAV LIST INFO that libsndfile does not read (subject,
// engineer, archival location) travel with those it does.
TEST(TagsTravel, EveryRiffInfoFieldTravels) {
  TemporaryFolder folder;
  fWriteRecording(folder / "in.wav", kWav.Format, 16000, 1, fNoisySignal(8000, 0.05, 3));
  {
    // The inner block closes TagLib's file before the tool opens the recording.
    TagLib::RIFF::WAV::File file((folder / "in.wav").c_str());
    for (const char* id : {"INAM", "ISBJ", "IENG", "IARL", "ISFT"}) {
      file.InfoTag()->setFieldText(id, std::string("field ") + id);
    }
    // Saves the INFO tag alone, so the input has no ID3v2 chunk and the last check can tell
    // whether the tool added one.
    ASSERT_TRUE(file.save(TagLib::RIFF::WAV::File::Info));
  }
  const ToolRun run = fClean(folder, {"in.wav", "out.wav"});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  TagLib::RIFF::WAV::File in((folder / "in.wav").c_str());
  TagLib::RIFF::WAV::File out((folder / "out.wav").c_str());
  const auto want = in.InfoTag()->fieldListMap();
  const auto got = out.InfoTag()->fieldListMap();
  // Equal sizes, together with each wanted field being found below, rule out extra fields.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [id, text] : want) {
    ASSERT_TRUE(got.contains(id)) << fText(id);
    EXPECT_EQ(got[id], text) << fText(id);
  }
  EXPECT_FALSE(out.hasID3v2Tag());
}

// Through a FIFO, by the spectral method, the tags come from the same bytes
// as the samples.
TEST(TagsTravel, ThroughAFifoAsFromAFile) {
  for (const Container& c : {kFlac, kMp3}) {
    SCOPED_TRACE(c.Name);
    // Two folders let both runs use the same names and arguments, so that only the kind of input
    // differs.
    TemporaryFolder file;
    TemporaryFolder fifo;
    TagLib::PropertyMap properties;
    properties["ARCHIVE_ID"] = TagLib::StringList("BL-C1234/7");
    properties["TITLE"] = TagLib::StringList(fUtf8("Dvořák"));
    fWriteTagged(file / "in.rec", c, properties);
    fAddPicture(file / "in.rec", c, {"image/jpeg", "", fPictureData()});
    const std::vector<std::string> arguments = {"--method", "spectral", "in.rec", "out.rec"};
    ASSERT_EQ(fClean(file, arguments).Status, 0);
    // Declared outside the block so that it outlives the feed, whose destructor joins the writer
    // before the checks begin.
    ToolRun run;
    {
      // Must come before the run, as its constructor makes the FIFO that the tool opens.
      const FifoFeed feed(fifo / "in.rec", fReadText(file / "in.rec"));
      run = fClean(fifo, arguments);
    }
    ASSERT_EQ(run.Status, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    EXPECT_EQ(fFieldsText(fProperties(fifo / "out.rec")), fFieldsText(properties));
    EXPECT_EQ(fPictures(fifo / "out.rec", c), fPictures(file / "in.rec", c));
    // The strictest check: samples, tags and container layout agree byte for byte with the run on
    // the file.
    EXPECT_EQ(fReadText(fifo / "out.rec"), fReadText(file / "out.rec"));
  }
}

// ---- Damaged tags: the samples are cleaned, the tag is named once ----

// Overwrites bytes of the file at `offset` from the first `marker`.
void fPatch(const std::string& path, const std::string& marker, std::ptrdiff_t offset,
            const std::string& bytes) {
  std::string text = fReadText(path);
  const std::size_t at = text.find(marker);
  // A fatal failure here leaves only this function, and the file stays as it was.
  ASSERT_NE(at, std::string::npos) << marker;
  // Replaces as many bytes as it inserts, so the file keeps its length and the structures around
  // the patch keep their places. The sum is formed in signed numbers, so an offset may also point
  // before the marker.
  text.replace(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + offset), bytes.size(),
               bytes);
  fWriteText(path, text);
}

struct Damage {
  const char* Name;
  Container In;
  // The text after the program and file name, without the line end; the test adds both.
  const char* Warning;
};
void PrintTo(const Damage& d, std::ostream* out) { *out << d.Name; }

// An ID3v2.4 TXXX frame whose size (synchsafe, after the four bytes of its
// name) claims far more than the tag holds. (A FLAC picture block that lies
// makes libFLAC refuse the whole file, which then cannot be cleaned.)
const Damage kDamages[] = {
    {"Id3FrameRunsPastTheTag", kMp3,
     "the recording's ID3v2 tag from frame 'TXXX' on is left out: the size of 'TXXX' runs past the tag"},
    {"Id3FrameInAWavRunsPastTheTag", kWav,
     "the recording's ID3v2 tag from frame 'TXXX' on is left out: the size of 'TXXX' runs past the tag"},
    {"Id3FrameInAnAiffRunsPastTheTag", kAiff,
     "the recording's ID3v2 tag from frame 'TXXX' on is left out: the size of 'TXXX' runs past the tag"},
};

class DamagedTag : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedTag, IsNamedInOneWarningAndTheSamplesAreCleaned) {
  const Damage& d = GetParam();
  const std::string in = std::string("in") + d.In.Extension;
  TemporaryFolder folder;
  TagLib::PropertyMap properties;
  // ID3v2 has no frame of its own for this key, so TagLib stores it as TXXX, the marker that is
  // patched below.
  properties["ARCHIVE_ID"] = TagLib::StringList("BL-C1234/7");
  fWriteTagged(folder / in, d.In, properties);
  // Offset 4 steps over the name to the size. A synchsafe byte carries 7 bits, so four times 7f
  // reads as 2^28 - 1, or 268435455 bytes, far beyond the file.
  fPatch(folder / in, "TXXX", 4, "\x7f\x7f\x7f\x7f");
  fWriteTagged(folder / "plain.rec", d.In, {});
  const ToolRun run = fClean(folder, {in, "out.rec"});
  ASSERT_EQ(run.Status, 0) << run.Errors;
  // Comparing the whole of standard error proves that there is exactly one warning and nothing
  // else.
  EXPECT_EQ(run.Errors, std::string("osdenoise-clean: out.rec: ") + d.Warning + "\n");
  ASSERT_EQ(fClean(folder, {"plain.rec", "plain.out"}).Status, 0);
  fExpectSameSamples(folder / "out.rec", folder / "plain.out");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedTag, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& test) { return test.param.Name; });

// --report names them, in both forms; names are JSON strings.
TEST(TagsTravel, ReportNamesThemCarriedAndLeftOut) {
  TemporaryFolder folder;
  TagLib::PropertyMap properties;
  properties["TITLE"] = TagLib::StringList("take 3");
  // The quotation mark in the key tells the two forms apart: the text report prints it as it is,
  // the JSON report has to escape it.
  properties["ARCHIVE_\"ID"] = TagLib::StringList("BL-C1234/7");
  properties["ALBUM"] = TagLib::StringList("dawn");
  fWriteTagged(folder / "in.mp3", kMp3, properties);
  // Three bytes are enough, because only the header of this frame matters here.
  fAddPicture(folder / "in.mp3", kMp3, {"image/png", "", "PNG"});
  // TagLib writes the frames in the order they came: ALBUM, the custom
  // text, TITLE, then the picture, from which on nothing can be read.
  fPatch(folder / "in.mp3", "APIC", 4, "\x7f\x7f\x7f\x7f");
  const ToolRun text = fClean(folder, {"--report", "in.mp3", "out.mp3"});
  ASSERT_EQ(text.Status, 0) << text.Errors;
  // The carried names are expected in sorted order, not in that of the frames. ID3v1 is among them
  // because TagLib, when it saves an MP3, also fills an ID3v1 tag from the ID3v2 fields.
  EXPECT_NE(text.Output.find("\ntags        carried: ALBUM, ARCHIVE_\"ID, ID3v1, TITLE; left out: "
                             "ID3v2 tag from frame 'APIC' on\n"),
            std::string::npos)
      << text.Output;
  // Writes to the same out.mp3 again, so this run also replaces an existing result.
  const ToolRun json = fClean(folder, {"--report=json", "in.mp3", "out.mp3"});
  ASSERT_EQ(json.Status, 0) << json.Errors;
  // In the raw string the backslash is part of the expected output. The closing braces and the
  // line break are matched too, so the tags must be the last member of the report.
  EXPECT_NE(json.Output.find(R"(, "tags": {"carried": ["ALBUM", "ARCHIVE_\"ID", "ID3v1", "TITLE"], )"
                             R"("left_out": ["ID3v2 tag from frame 'APIC' on"]}}
)"),
            std::string::npos)
      << json.Output;
}

// ---- -p: the recording's times onto the result, as cp -p gives them ----

struct TimesCase {
  const char* Name;
  // The output has to come last, since the test examines the times of the final argument.
  std::vector<std::string> Arguments;
  bool Preserved;
};
void PrintTo(const TimesCase& c, std::ostream* out) { *out << c.Name; }

// In "InPlace" the result takes the place of the recording, so the times must survive the
// replacement of the very file they come from.
const TimesCase kTimesCases[] = {
    {"Short", {"-p", "in.wav", "out.wav"}, true},
    {"Long", {"--preserve", "in.wav", "out.wav"}, true},
    {"InPlace", {"-p", "in.wav", "in.wav"}, true},
    {"NotByDefault", {"in.wav", "out.wav"}, false},
};

class Times : public ::testing::TestWithParam<TimesCase> {};

TEST_P(Times, AreTheRecordingsOnlyWhenAsked) {
  const TimesCase& c = GetParam();
  TemporaryFolder folder;
  fWriteTagged(folder / "in.wav", kWav, {});
  // Access time first, then modification time. The two differ, and both have nanoseconds, so
  // swapped times or ones cut to whole seconds would be noticed.
  const timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  // Done after the last write to the recording, which would otherwise set the times anew.
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "in.wav").c_str(), times, 0), 0);
  const ToolRun run = fClean(folder, c.Arguments);
  ASSERT_EQ(run.Status, 0) << run.Errors;
  struct stat out {};
  // Nothing reads the result before this, because reading a file may move its access time.
  ASSERT_EQ(stat((folder / c.Arguments.back()).c_str(), &out), 0);
  const bool same = out.st_mtim.tv_sec == times[1].tv_sec &&
                    out.st_mtim.tv_nsec == times[1].tv_nsec &&
                    out.st_atim.tv_sec == times[0].tv_sec && out.st_atim.tv_nsec == times[0].tv_nsec;
  // True only when both times match to the nanosecond. Without the option the result keeps the
  // times of its own writing, so the comparison must come out false.
  EXPECT_EQ(same, c.Preserved);
}

INSTANTIATE_TEST_SUITE_P(Options, Times, ::testing::ValuesIn(kTimesCases),
                         [](const ::testing::TestParamInfo<TimesCase>& test) {
                           return test.param.Name;
                         });

}  // namespace
}  // namespace osdenoise
