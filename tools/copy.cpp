// Reads every value of a recording into one array of doubles and writes it
// back in the same format: the least any tool that rewrites a recording pays.
//
//   osdenoise-copy INPUT OUTPUT

#include <sndfile.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: osdenoise-copy INPUT OUTPUT\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* input = sf_open(argv[1], SFM_READ, &info);
  if (input == nullptr) {
    std::fprintf(stderr, "osdenoise-copy: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  const sf_count_t count = info.frames * info.channels;
  const std::unique_ptr<double[]> values(new double[static_cast<std::size_t>(count)]);
  const sf_count_t read = sf_read_double(input, values.get(), count);
  sf_close(input);
  SNDFILE* output = sf_open(argv[2], SFM_WRITE, &info);
  if (output == nullptr) {
    std::fprintf(stderr, "osdenoise-copy: %s: %s\n", argv[2], sf_strerror(nullptr));
    return 1;
  }
  const sf_count_t written = sf_write_double(output, values.get(), read);
  sf_close(output);
  return written == read ? 0 : 1;
}
