/*
 * Checks how the extension of an output path is judged against a libsndfile format value: it
 * counts as a mismatch when it is a known one and belongs to another container. Each row of the
 * table goes through one call of fExtensionNamesOtherContainer, and its Name becomes the suffix of
 * the test. A path without an extension or with an unknown one is no mismatch, nor is ".wav" for
 * the WAVEX and RF64 variants. A separate test holds the container, encoding and extension names
 * to fixed texts.
 */
#include "sound_io/format_names.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>

namespace osdenoise {
namespace {

struct ExtensionCase {
  const char* Name;
  const char* Path;
  int Format;
  bool Other;  // the extension names another container than the format's
};
void PrintTo(const ExtensionCase& c, std::ostream* out) { *out << c.Name; }

class Extension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(Extension, NamesAnotherContainerOrNot) {
  const ExtensionCase& c = GetParam();
  EXPECT_EQ(fExtensionNamesOtherContainer(c.Path, c.Format), c.Other) << c.Path;
}

// A format holds the container and the sample encoding in separate bits of one int, so the OR of
// the two makes a full format.
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kFlac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

INSTANTIATE_TEST_SUITE_P(
    Names, Extension,
    ::testing::Values(
        ExtensionCase{"SameContainer", "out.wav", kWav, false},
        ExtensionCase{"CaseDoesNotMatter", "dir/OUT.Flac", kFlac, false},
        ExtensionCase{"AnotherContainer", "out.wav", kFlac, true},
        ExtensionCase{"AnotherFromWav", "out.flac", kWav, true},
        ExtensionCase{"AliasOfTheSame", "out.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
        ExtensionCase{"AliasOfAnother", "out.ogg", kWav, true},
        ExtensionCase{"OpusInOgg", "out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
        ExtensionCase{"ExtendedWav", "out.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, false},
        ExtensionCase{"Rf64AsWav", "out.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
        ExtensionCase{"NoExtension", "out", kFlac, false},
        ExtensionCase{"UnknownExtension", "out.cleaned", kFlac, false},
        ExtensionCase{"HiddenFileWithoutExtension", "dir/.wav", kFlac, false},
        ExtensionCase{"DotInTheFolderOnly", "a.wav/out", kFlac, false}),
    [](const auto& test) { return std::string(test.param.Name); });

TEST(FormatNames, AreTheLibrarys) {
  EXPECT_EQ(fContainerName(kFlac), "FLAC (Free Lossless Audio Codec)");
  EXPECT_EQ(fEncodingName(kWav), "Signed 16 bit PCM");
  EXPECT_EQ(fContainerExtension(SF_FORMAT_AIFF | SF_FORMAT_PCM_24), "aiff");
}

}  // namespace
}  // namespace osdenoise
