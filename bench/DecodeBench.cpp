// Decoding a five-minute stereo track in each format, and building its
// waveform, as multiples of real time ("xRealtime"). Beside them, the ffmpeg
// program decoding the same MP3 to raw PCM, the yardstick for our MP3 road.
// The media are made once per run with the ffmpeg program in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/WaveformBuilder.h"
#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "tests/engine/decode/MediaTools.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTrackSeconds = 300.0;

// The folder with track.wav, .aiff, .mp3, .m4a and .flac; removed at exit.
class BenchMedia {
 public:
  BenchMedia() {
    std::string pattern = (fs::temp_directory_path() / "zel-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    // Two tones over pink noise: something for every band and for the encoders.
    const std::string source =
        "-f lavfi -i \"anoisesrc=color=pink:amplitude=0.2:duration=300:sample_rate=44100\" "
        "-f lavfi -i \"sine=frequency=55:duration=300:sample_rate=44100\" "
        "-f lavfi -i \"sine=frequency=880:duration=300:sample_rate=44100\" "
        "-filter_complex "
        "\"[1][2]amerge=inputs=2,volume=0.5[tones];[0][tones]amix=inputs=2:normalize=0,"
        "aformat=channel_layouts=stereo\"";
    const std::string outputs = " -c:a pcm_s16le " + path("wav") + " -c:a pcm_s16be " +
                                path("aiff") + " -c:a libmp3lame -b:a 320k " + path("mp3") +
                                " -c:a aac -b:a 256k " + path("m4a") + " -c:a flac " + path("flac");
    ready_ = zel::test::runQuietly("ffmpeg -v error -y " + source + outputs);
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

void reportRealtime(benchmark::State& state) {
  state.counters["xRealtime"] = benchmark::Counter(
      kTrackSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state, const char* extension) {
  if (!media().ready()) return state.SkipWithError("the ffmpeg program could not make the media");
  const std::string path = media().path(extension);
  for (auto _ : state) {
    const zel::DecodedAudio out = zel::decodeAudioFile(path);
    if (!out.ok) return state.SkipWithError(out.error.c_str());
    benchmark::DoNotOptimize(out.samples.data());
  }
  reportRealtime(state);
}
BENCHMARK_CAPTURE(BM_Decode, Wav, "wav")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, Aiff, "aiff")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, Mp3, "mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, M4a, "m4a")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, Flac, "flac")->Unit(benchmark::kMillisecond)->UseRealTime();

// The ffmpeg program, start-up included, decoding the MP3 to raw 16-bit PCM.
void BM_FfmpegProgramMp3(benchmark::State& state) {
  if (!media().ready()) return state.SkipWithError("the ffmpeg program could not make the media");
  const std::string command =
      "ffmpeg -v error -y -i " + media().path("mp3") + " -f s16le /dev/null";
  for (auto _ : state) {
    if (!zel::test::runQuietly(command)) return state.SkipWithError("the ffmpeg program failed");
  }
  reportRealtime(state);
}
BENCHMARK(BM_FfmpegProgramMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildWaveform(benchmark::State& state) {
  if (!media().ready()) return state.SkipWithError("the ffmpeg program could not make the media");
  const zel::DecodedAudio audio = zel::decodeAudioFile(media().path("wav"));
  if (!audio.ok) return state.SkipWithError(audio.error.c_str());
  for (auto _ : state) {
    const zel::Waveform waveform = zel::buildThreeBandWaveform(
        audio.samples.data(), static_cast<uint64_t>(audio.frames), audio.sampleRate, 150.0);
    benchmark::DoNotOptimize(waveform.columns.data());
  }
  reportRealtime(state);
}
BENCHMARK(BM_BuildWaveform)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
