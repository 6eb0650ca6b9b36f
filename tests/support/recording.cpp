/*
 * Provides what the tests work with: scratch folders, FIFOs fed from a thread, sound files written
 * and read through libsndfile, texts and computed sample sequences. Samples travel between the
 * functions as vectors of doubles, interleaved where there are several channels, so what one
 * builds another can write, read back or split. The two classes hold a resource from constructor
 * to destructor, a folder or a writer thread, and their constructors throw on failure. The sound
 * file functions report failures to GoogleTest instead.
 */
#include "support/recording.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace osdenoise::testing {

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "osdenoise-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` is the folder's real name only after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // A test may have taken away the folder's permissions, and removing its entries needs them back.
  // Errors are swallowed because a throw from a destructor would end the program.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

FifoFeed::FifoFeed(const std::filesystem::path& path, std::string bytes)
    : path_(path), bytes_(std::move(bytes)) {
  if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Started only once the FIFO and the other members exist, since the thread uses all of them.
  writer_ = std::thread([this] {
    // A reader that leaves early makes the writes fail, not the tests end.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // This open blocks until the FIFO has a reader.
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    // Set even when the open failed, because the destructor spins until it sees it.
    opened_ = true;
    if (fd < 0) return;
    for (std::size_t done = 0; done < bytes_.size();) {
      const ssize_t written = write(fd, bytes_.data() + done, bytes_.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    close(fd);
  });
}

FifoFeed::~FifoFeed() {
  if (!opened_) {
    // A non-blocking open for reading succeeds without a writer and releases the writer's open. It
    // is held until opened_ is set, so the writer cannot miss it.
    const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (!opened_) std::this_thread::yield();
    if (reader >= 0) close(reader);
  }
  writer_.join();
}

void fWriteRecording(const std::filesystem::path& path, int format, int rate, int channels,
                     const std::vector<double>& values,
                     const std::function<void(SNDFILE*)>& annotate) {
  SF_INFO info{};
  info.format = format;
  info.samplerate = rate;
  info.channels = channels;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (annotate) annotate(file);
  const auto count = static_cast<sf_count_t>(values.size());
  // Counts single values, not frames: 8 values in 2 channels are 4 frames, but the count is 8.
  EXPECT_EQ(sf_write_double(file, values.data(), count), count);
  EXPECT_EQ(sf_close(file), 0);
}

Recording fReadRecording(const std::filesystem::path& path) {
  Recording recording;
  // Info is zeroed by its initializer, as libsndfile expects before it opens a file for reading.
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &recording.Info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return recording;
  }
  recording.Values.resize(static_cast<std::size_t>(recording.Info.frames * recording.Info.channels));
  const auto count = static_cast<sf_count_t>(recording.Values.size());
  EXPECT_EQ(sf_read_double(file, recording.Values.data(), count), count);
  sf_close(file);
  return recording;
}

bool fHoldsNamelessFiles(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

std::vector<std::string> fFolderContents(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

void fWriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string fReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string fParamText(const std::string& input, int window, double confidence, double snr,
                       double alpha, double beta) {
  std::ostringstream text;
  // 17 significant digits are enough for a parsed double to equal the one written.
  text.precision(17);
  text << "[source]\ninput = " << input << "\nwindow = " << window << "\nconfidence = " << confidence
       << "\nsnr = " << snr << "\nalpha = " << alpha << "\nbeta = " << beta << "\n";
  return text.str();
}

std::vector<double> fInterleave(const std::vector<std::vector<double>>& channels) {
  std::vector<double> values;
  // Needs at least one channel. {1, 2} and {3, 4} become 1, 3, 2, 4.
  for (std::size_t frame = 0; frame < channels[0].size(); ++frame) {
    for (const auto& channel : channels) values.push_back(channel[frame]);
  }
  return values;
}

std::vector<double> fChannelOf(const std::vector<double>& values, int channels, int channel) {
  std::vector<double> sequence;
  for (std::size_t i = static_cast<std::size_t>(channel); i < values.size(); i += channels) {
    sequence.push_back(values[i]);
  }
  return sequence;
}

std::vector<double> fNoisySignal(std::size_t count, double deviation, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> noise(0.0, deviation);
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Samples 0 to 1999 carry the tone, 2000 to 5999 noise alone, and 6000 starts the next tone.
    const double pulse = (i / 2000) % 3 == 0 ? 0.3 * std::sin(0.05 * static_cast<double>(i)) : 0.0;
    values[i] = pulse + noise(generator);
  }
  return values;
}

std::vector<double> fFramePowers(const std::vector<double>& values, std::size_t frame) {
  std::vector<double> powers;
  // Needs `frame` above zero. Ten values in frames of 4 start at 0 and 4; the last two are
  // dropped.
  for (std::size_t start = 0; start + frame <= values.size(); start += frame) {
    double power = 0.0;
    for (std::size_t i = start; i < start + frame; ++i) power += values[i] * values[i];
    powers.push_back(power / static_cast<double>(frame));
  }
  return powers;
}

}  // namespace osdenoise::testing
