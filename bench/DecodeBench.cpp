// Decoding a seven-minute stereo 44.1 kHz track in each format beside the
// ffmpeg program decoding the same file to raw 16-bit PCM in the same run, one
// after the other in each iteration. The time shown is ours; "xFfmpeg" is our
// time over the program's (goals: at most 0.8 for MP3, M4A, FLAC, Ogg and
// Opus, at most 1/3 for WAV and AIFF), "peakOverDecoded" the peak resident
// memory of our decode over the decoded track's size (goal: under 1.2) and "extraMiB" what
// the decode held beyond the decoded track at its peak. Each run decodes the
// file once untimed first: the first decode in a process also pays the system
// for memory it had not handed out before (on a virtual machine, several times
// the decode itself), which made the first format measured look the slowest
// whatever it was. Also the waveform
// built from the decoded track, as multiples of real time. The media are made
// once per run with the ffmpeg program in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/PeakMemory.h"
#include "engine/WaveformBuilder.h"
#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "tests/engine/decode/MediaTools.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTrackSeconds = 420.0;
constexpr double kMiB = 1 << 20;

// The folder with track.wav, .aiff (both 24-bit), track16.wav, .mp3, .m4a,
// .flac, .ogg (Vorbis) and .opus; removed at exit.
class BenchMedia {
 public:
  BenchMedia() {
    std::string pattern = (fs::temp_directory_path() / "zel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    // Two tones over pink noise: something for every band and for the encoders.
    const std::string source =
        "-f lavfi -i \"anoisesrc=color=pink:amplitude=0.2:duration=420:sample_rate=44100\" "
        "-f lavfi -i \"sine=frequency=55:duration=420:sample_rate=44100\" "
        "-f lavfi -i \"sine=frequency=880:duration=420:sample_rate=44100\" "
        "-filter_complex "
        "\"[1][2]amerge=inputs=2,volume=0.5[tones];[0][tones]amix=inputs=2:normalize=0,"
        "aformat=channel_layouts=stereo\"";
    // The mix goes to the first output only: the others are made from it, so
    // that every file is stereo.
    const std::string outputs = " -c:a pcm_s16le " + path("16.wav") + " -c:a pcm_s24be " +
                                path("aiff") + " -c:a libmp3lame -b:a 320k " + path("mp3") +
                                " -c:a aac -b:a 256k " + path("m4a") + " -c:a flac " +
                                path("flac") + " -c:a libvorbis -q:a 6 " + path("ogg") +
                                " -c:a libopus -b:a 160k " + path("opus");
    ready_ =
        zel::test::runQuietly("ffmpeg -v error -y " + source + " -c:a pcm_s24le " + path("wav")) &&
        zel::test::runQuietly("ffmpeg -v error -y -i " + path("wav") + outputs);
    zel::setPathDecoder(zel::decodeFileWithFfmpeg);
  }
  ~BenchMedia() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  bool ready() const { return ready_; }
  std::string path(const char* extension) const {
    return (dir_ / ("track." + std::string(extension))).string();
  }

 private:
  fs::path dir_;
  bool ready_ = false;
};

const BenchMedia& media() {
  static const BenchMedia made;
  return made;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void decodeUntimed(const std::string& path) {
  const zel::DecodedAudio out = zel::decodeAudioFile(path);
  benchmark::DoNotOptimize(out.samples.data());
}

void BM_DecodeBesideFfmpeg(benchmark::State& state, const char* extension) {
  if (!media().ready()) return state.SkipWithError("the ffmpeg program could not make the media");
  const std::string path = media().path(extension);
  const std::string program = "ffmpeg -v error -y -i " + path + " -f s16le /dev/null";
  decodeUntimed(path);
  double ours = 0.0;
  double theirs = 0.0;
  double peakMiB = 0.0;
  double decodedMiB = 0.0;
  for (auto _ : state) {
    {
      const zel::bench::PeakMemory peak;
      const Clock::time_point start = Clock::now();
      const zel::DecodedAudio out = zel::decodeAudioFile(path);
      const double seconds = secondsSince(start);
      if (!out.ok) return state.SkipWithError(out.error.c_str());
      benchmark::DoNotOptimize(out.samples.data());
      state.SetIterationTime(seconds);
      ours += seconds;
      peakMiB = std::max(peakMiB, peak.mibAboveStart());
      decodedMiB = static_cast<double>(out.samples.size() * sizeof(int16_t)) / kMiB;
    }
    const Clock::time_point start = Clock::now();
    if (!zel::test::runQuietly(program)) return state.SkipWithError("the ffmpeg program failed");
    theirs += secondsSince(start);
  }
  state.counters["xFfmpeg"] = ours / theirs;
  state.counters["peakOverDecoded"] = peakMiB / decodedMiB;
  state.counters["extraMiB"] = peakMiB - decodedMiB;
}
BENCHMARK_CAPTURE(BM_DecodeBesideFfmpeg, Wav24, "wav")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodeBesideFfmpeg, Wav16, "16.wav")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodeBesideFfmpeg, Aiff24, "aiff")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodeBesideFfmpeg, Mp3, "mp3")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodeBesideFfmpeg, M4a, "m4a")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodeBesideFfmpeg, Flac, "flac")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodeBesideFfmpeg, Ogg, "ogg")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodeBesideFfmpeg, Opus, "opus")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_BuildWaveform(benchmark::State& state) {
  if (!media().ready()) return state.SkipWithError("the ffmpeg program could not make the media");
  const zel::DecodedAudio audio = zel::decodeAudioFile(media().path("wav"));
  if (!audio.ok) return state.SkipWithError(audio.error.c_str());
  for (auto _ : state) {
    const zel::Waveform waveform = zel::buildThreeBandWaveform(
        audio.samples.data(), static_cast<uint64_t>(audio.frames), audio.sampleRate, 150.0);
    benchmark::DoNotOptimize(waveform.columns.data());
  }
  state.counters["xRealtime"] = benchmark::Counter(
      kTrackSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildWaveform)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
