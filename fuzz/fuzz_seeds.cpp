// Writes the fuzz targets' seed corpora: parameter files of the shapes the
// reader must handle, and small recordings in the formats the tool reads (one
// of them with metadata), each behind the five numbers of a typical "param";
// then recordings behind parameters that drive the cleaned values to NaN,
// infinities or huge magnitudes, and the inputs of faults found before; each
// recording with the time method and again with the spectral one.
//
//   osdenoise-fuzz-seeds PARAM_FOLDER RECORDING_FOLDER

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_recording.h"

namespace {

void fWrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

const char* const kParamSeeds[] = {
    "[source]\ninput = speech.wav\nwindow = 20\nconfidence = 0.95\nsnr = 2\nalpha = 1.5\nbeta = 0.1\n",
    "# notes\n[resources]\r\ni = a.wav\r\nw = 20ms\r\nc = 0,95\r\ns = 1e1\r\na = -1\r\nb = inf\r\n",
    "[source]\ni = a.wav\n[source]\nw = 2147483648\nc = nan\n",
    "[source] x y\ni = first.wav\nw = 25\nc = 0.5\ns = 0\na = 2\nb = 0\n[source]\ni = second.wav\n",
    "[source",
};

// What a field recorder writes beside the samples: tags, a bext chunk with a
// coding history, a cart chunk, cue points with labels, a loop and iXML.
void fAnnotate(SNDFILE* file) {
  sf_set_string(file, SF_STR_TITLE, "Dawn chorus, site 4");
  sf_set_string(file, SF_STR_SOFTWARE, "Field recorder FR-2");
  sf_set_string(file, SF_STR_COMMENT, "Reed bed, north shore");
  SF_BROADCAST_INFO bext{};
  std::strcpy(bext.description, "Dawn chorus");
  bext.time_reference_low = 300000000;
  std::strcpy(bext.coding_history, "A=PCM,F=8000,W=16,M=stereo,T=FR-2\r\n");
  bext.coding_history_size = static_cast<std::uint32_t>(std::strlen(bext.coding_history));
  sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
  SF_CART_INFO cart{};
  std::strcpy(cart.title, "Dawn chorus");
  std::strcpy(cart.tag_text, "Reed warblers.\r\n");
  cart.tag_text_size = static_cast<std::uint32_t>(std::strlen(cart.tag_text));
  sf_command(file, SFC_SET_CART_INFO, &cart, sizeof cart);
  static SF_CUES cues{};
  cues.cue_count = 2;
  cues.cue_points[0] = {1, 100, 0x61746164, 0, 0, 100, ""};
  cues.cue_points[1] = {2, 500, 0x61746164, 0, 0, 500, ""};
  sf_command(file, SFC_SET_CUE, &cues, sizeof cues);
  SF_INSTRUMENT instrument{};
  instrument.loop_count = 1;
  instrument.loops[0] = {SF_LOOP_FORWARD, 100, 500, 0};
  sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
  const std::pair<const char*, std::string> chunks[] = {
      {"iXML", "<BWFXML><TAKE>42</TAKE></BWFXML>"},
      {"LIST", std::string("adtllabl\x0c\0\0\0\x01\0\0\0Heron!!\0", 24)}};
  for (const auto& [id, data] : chunks) {
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, id, 4);
    chunk.id_size = 4;
    chunk.datalen = static_cast<unsigned>(data.size());
    chunk.data = const_cast<char*>(data.data());
    sf_set_chunk(file, &chunk);
  }
}

// Values set at their places among the interleaved values of a recording.
using SetValues = std::vector<std::pair<std::size_t, double>>;
const SetValues kUnusualValues = {{1, NAN}, {2, INFINITY}, {3, -1e300}};

std::string fRecording(int format, int channels, int frames, const SetValues& set = {},
                       void (*annotate)(SNDFILE*) = nullptr) {
  std::vector<double> values(static_cast<std::size_t>(frames) * channels);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = 0.3 * std::sin(0.07 * static_cast<double>(i)) * ((i / 400) % 2) +
                0.01 * std::sin(12.9898 * static_cast<double>(i) * 78.233);
  }
  for (const auto& [at, value] : set)
    if (at < values.size()) values[at] = value;
  const std::string path = "/tmp/osdenoise-seed-recording";
  SF_INFO info{};
  info.format = format;
  info.samplerate = 8000;
  info.channels = channels;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return {};
  if (annotate != nullptr) annotate(file);
  sf_write_double(file, values.data(), static_cast<sf_count_t>(values.size()));
  sf_close(file);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return bytes;
}

std::string fRunBytes(const FuzzedRun& run) {
  std::string bytes(kFuzzedRunBytes, '\0');
  std::memcpy(bytes.data(), &run.Window, sizeof run.Window);
  const double values[] = {run.Confidence, run.Snr, run.Alpha, run.Beta};
  std::memcpy(bytes.data() + sizeof run.Window, values, sizeof values);
  bytes.back() = static_cast<char>(run.Method);
  return bytes;
}

constexpr FuzzedRun kTypicalRun{20, 0.95, 2.0, 1.5, 0.1, 0};

// Writes the run with each method: under `name` with the time method, under
// spectral-`name` with the spectral one.
void fWriteRuns(const std::string& folder, const std::string& name, FuzzedRun run,
                const std::string& recording) {
  run.Method = 0;
  fWrite(folder + "/" + name, fRunBytes(run) + recording);
  run.Method = 1;
  fWrite(folder + "/spectral-" + name, fRunBytes(run) + recording);
}

const struct {
  const char* Name;
  double Value;
} kUnusualParameters[] = {{"nan", NAN},
                          {"inf", INFINITY},
                          {"minus-inf", -INFINITY},
                          {"minus-1e308", -1e308},
                          {"1e200", 1e200}};

// Each unusual value in each of the four numbers, on a recording of the
// given format; the seed's name says which.
void fWriteUnusualRuns(const std::string& folder, const std::string& name, int format) {
  const std::string recording = fRecording(format, 1, 1000);
  if (recording.empty()) return;
  const char* const fields[] = {"confidence", "snr", "alpha", "beta"};
  for (const auto& unusual : kUnusualParameters) {
    for (int field = 0; field < 4; ++field) {
      FuzzedRun run = kTypicalRun;
      double* numbers[] = {&run.Confidence, &run.Snr, &run.Alpha, &run.Beta};
      *numbers[field] = unusual.Value;
      fWriteRuns(folder, "unusual-" + name + "-" + fields[field] + "-" + unusual.Name, run,
                 recording);
    }
  }
}

// An ID3v2.4 tag of a title and a TXXX frame whose size runs far past the
// tag, as a damaged tagger leaves it.
std::string fDamagedId3Tag() {
  static const char kTitle[] =
      "TIT2\0\0\0\x05\0\0\x03"
      "Dawn";
  static const char kCustom[] =
      "TXXX\x7f\x7f\x7f\x7f\0\0\x03"
      "ID\0A-17";
  const std::string title(kTitle, sizeof kTitle - 1);
  const std::string custom(kCustom, sizeof kCustom - 1);
  const std::size_t size = title.size() + custom.size();
  std::string tag("ID3\x04\0\0", 6);
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((size >> shift) & 0x7f);
  return tag + title + custom;
}

// A WAV file with that tag in an "id3 " chunk after its samples.
std::string fWithId3Chunk(std::string wav) {
  if (wav.size() < 12) return {};
  const std::string tag = fDamagedId3Tag();
  const auto little = [](std::size_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
      bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
  };
  wav += "id3 " + little(tag.size()) + tag + std::string(tag.size() % 2, '\0');
  wav.replace(4, 4, little(wav.size() - 8));
  return wav;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: osdenoise-fuzz-seeds PARAM_FOLDER RECORDING_FOLDER\n");
    return 2;
  }
  const std::string params = argv[1];
  const std::string recordings = argv[2];
  int index = 0;
  for (const char* seed : kParamSeeds) fWrite(params + "/seed" + std::to_string(index++), seed);

  const struct {
    int Format, Channels, Frames;
    bool Unusual;
  } kinds[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1000, false},
               {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 700, true},
               {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 500, true},
               {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 600, false},
               {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 800, false},
               {SF_FORMAT_AU | SF_FORMAT_ULAW, 1, 400, false},
               {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 3, 300, false},
               {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 100, false},
               {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 1000, false}};
  index = 0;
  for (const auto& kind : kinds) {
    const std::string recording = fRecording(kind.Format, kind.Channels, kind.Frames,
                                             kind.Unusual ? kUnusualValues : SetValues{});
    if (!recording.empty())
      fWriteRuns(recordings, "seed" + std::to_string(index++), kTypicalRun, recording);
  }
  const std::string annotated = fRecording(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 800, {}, fAnnotate);
  if (!annotated.empty())
    fWriteRuns(recordings, "seed" + std::to_string(index++), kTypicalRun, annotated);
  // Values that are not finite amid a float recording, which the spectral
  // method once spread over the rest of their channel.
  const std::string notFinite =
      fRecording(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 1000,
                 {{2 * 300 + 1, NAN}, {2 * 700, INFINITY}, {2 * 701, -INFINITY}});
  if (!notFinite.empty()) fWriteRuns(recordings, "not-finite-float", kTypicalRun, notFinite);
  // The bytes a program streaming a 24-bit WAV with chunks writes to a FIFO,
  // which the tool keeps whole and reads as this file: sizes it could not go
  // back to fill in, given as 0xFFFFFFFF, and chunks of odd lengths before
  // the samples.
  std::string streamed = fRecording(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 600, {}, fAnnotate);
  if (streamed.size() > 12) {
    streamed.replace(4, 4, "\xff\xff\xff\xff");
    for (std::size_t at = 12; at + 8 <= streamed.size();) {
      const auto byte = [&](std::size_t i) {
        return std::uint32_t{static_cast<unsigned char>(streamed[at + 4 + i])};
      };
      const std::uint32_t size = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
      if (streamed.compare(at, 4, "data") == 0) {
        streamed.replace(at + 4, 4, "\xff\xff\xff\xff");
        break;
      }
      at += 8 + std::size_t{size} + (size & 1);
    }
    fWriteRuns(recordings, "stream-wav24-annotated", kTypicalRun, streamed);
  }
  fWriteUnusualRuns(recordings, "pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  fWriteUnusualRuns(recordings, "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  fWriteUnusualRuns(recordings, "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);

  // An MP3 recording cleaned with alpha = NaN: every cleaned value is NaN, on
  // which the MP3 encoder aborted the process.
  FuzzedRun nanAlpha = kTypicalRun;
  nanAlpha.Alpha = NAN;
  const std::string mp3 = fRecording(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 8000);
  if (!mp3.empty()) fWrite(recordings + "/regression-mp3-alpha-nan", fRunBytes(nanAlpha) + mp3);
  // Damaged tags: the samples are cleaned and the tag left out.
  if (!mp3.empty()) fWriteRuns(recordings, "damaged-id3-mp3", kTypicalRun, fDamagedId3Tag() + mp3);
  const std::string wav = fWithId3Chunk(fRecording(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1000));
  if (!wav.empty()) fWriteRuns(recordings, "damaged-id3-wav", kTypicalRun, wav);
  return 0;
}
