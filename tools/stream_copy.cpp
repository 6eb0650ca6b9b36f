// Copies a recording through libsndfile in blocks of 64 Ki frames, in the
// same format: every value decoded once as a double and encoded once, in
// memory that does not grow with the recording. The least a tool that reads
// a recording and writes it back can pay.
//
//   osdenoise-stream-copy INPUT OUTPUT

#include <sndfile.h>

#include <cstdio>
#include <vector>

namespace {

constexpr sf_count_t kBlockFrames = sf_count_t{1} << 16;

int fFail(const char* path, SNDFILE* file) {
  std::fprintf(stderr, "osdenoise-stream-copy: %s: %s\n", path, sf_strerror(file));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: osdenoise-stream-copy INPUT OUTPUT\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* input = sf_open(argv[1], SFM_READ, &info);
  if (input == nullptr) return fFail(argv[1], nullptr);
  SNDFILE* output = sf_open(argv[2], SFM_WRITE, &info);
  if (output == nullptr) {
    sf_close(input);
    return fFail(argv[2], nullptr);
  }
  std::vector<double> block(static_cast<std::size_t>(kBlockFrames) *
                            static_cast<std::size_t>(info.channels));
  int status = 0;
  for (;;) {
    const sf_count_t read = sf_readf_double(input, block.data(), kBlockFrames);
    if (read <= 0) break;
    if (sf_writef_double(output, block.data(), read) != read) {
      status = fFail(argv[2], output);
      break;
    }
  }
  sf_close(input);
  if (sf_close(output) != 0 && status == 0) status = fFail(argv[2], nullptr);
  return status;
}
