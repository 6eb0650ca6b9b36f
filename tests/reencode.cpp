// Writes a recording again in another container and encoding, so that the
// batch tests can make recordings in several formats from one
// synthesised WAV file.
//
//   osdenoise-test-reencode INPUT OUTPUT CONTAINER ENCODING
//
// CONTAINER: wav, aiff, au, caf, w64, flac; ENCODING: pcm16, pcm24, float, ulaw.

#include <sndfile.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// An unknown name gives 0, a value that none of the tables in main holds, so main can test for it
// after both look-ups.
int fLookUp(const std::map<std::string, int>& names, const std::string& name) {
  const auto found = names.find(name);
  return found == names.end() ? 0 : found->second;
}

// Prints before closing, because sf_strerror reads the error from the open handle. With nullptr
// there is nothing to close. The 1 is for main to return as its exit status.
int fFail(const char* path, SNDFILE* file) {
  std::fprintf(stderr, "osdenoise-test-reencode: %s: %s\n", path, sf_strerror(file));
  if (file != nullptr) sf_close(file);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: osdenoise-test-reencode INPUT OUTPUT CONTAINER ENCODING\n");
    return 2;
  }
  const int container = fLookUp({{"wav", SF_FORMAT_WAV},
                                 {"aiff", SF_FORMAT_AIFF},
                                 {"au", SF_FORMAT_AU},
                                 {"caf", SF_FORMAT_CAF},
                                 {"w64", SF_FORMAT_W64},
                                 {"flac", SF_FORMAT_FLAC}},
                                argv[3]);
  const int encoding = fLookUp({{"pcm16", SF_FORMAT_PCM_16},
                                {"pcm24", SF_FORMAT_PCM_24},
                                {"float", SF_FORMAT_FLOAT},
                                {"ulaw", SF_FORMAT_ULAW}},
                               argv[4]);
  SF_INFO info{};
  // libsndfile wants the format field at 0 when it opens a file to read, which the braces above
  // ensure; it then fills in the rate, channels and frames.
  SNDFILE* input = sf_open(argv[1], SFM_READ, &info);
  if (input == nullptr) return fFail(argv[1], nullptr);
  std::vector<double> values(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t count = static_cast<sf_count_t>(values.size());
  const sf_count_t read = sf_read_double(input, values.data(), count);
  sf_close(input);
  if (read != count) return fFail(argv[1], nullptr);

  // Only the format changes, so the rate and channel count of the input pass to the output.
  info.format = container | encoding;
  // Tested before the output is opened, so a refused pair such as flac with ulaw creates no file
  // and ends with 2, as a wrong argument count does.
  if (container == 0 || encoding == 0 || !sf_format_check(&info)) {
    std::fprintf(stderr, "osdenoise-test-reencode: no such format: %s %s\n", argv[3], argv[4]);
    return 2;
  }
  SNDFILE* output = sf_open(argv[2], SFM_WRITE, &info);
  if (output == nullptr) return fFail(argv[2], nullptr);
  if (sf_write_double(output, values.data(), count) != count) return fFail(argv[2], output);
  // Closing can still fail while the last data is written, so its result decides the exit status.
  return sf_close(output) == 0 ? 0 : 1;
}
