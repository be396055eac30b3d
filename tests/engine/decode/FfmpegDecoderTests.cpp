/*
 * Checks the FFmpeg decoder's error texts, its frame counts and buffer size, and that it opens
 * nothing but local media. Inputs are written into a temporary folder, either as literal bytes or
 * by the ffmpeg program, and decoded by path, by descriptor or through the loader. Tests that need
 * the programs skip when these are not installed. The loader reaches FFmpeg only through a decoder
 * registered with setPathDecoder, which is shared state that a test sets before decoding and
 * clears afterwards.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "engine/decode/AudioFileLoader.h"
#include "engine/decode/FfmpegDecoder.h"
#include "engine/decode/MediaTools.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

// Compared as the exact end of the decoder's message, so the two texts must change together.
constexpr const char* kViaDevFd = " (via /dev/fd; the descriptor may have been consumed)";

// The same error code reads differently depending on the third argument: with a text there, that
// text replaces the whole message; with an empty one, the action is followed by FFmpeg's own
// description. The -2 case shows that other codes keep the action even when a replacement text is
// given.
TEST(FfmpegDecoderTests, FailureTextsSayWhatADjCanActOn) {
  EXPECT_EQ(ffmpegFailureText(-1094995529, "could not open the file", kNotAudioFfmpegReads),
            "not an audio file FFmpeg can read");
  EXPECT_EQ(ffmpegFailureText(-2, "could not open the file", kNotAudioFfmpegReads),
            "could not open the file: No such file or directory");
  EXPECT_EQ(ffmpegFailureText(-1094995529, "could not convert the audio", {}),
            "could not convert the audio: Invalid data found when processing input");
}

TEST(FfmpegDecoderTests, FailuresAreSentences) {
  test::TempDir dir;
  DecodedAudio out;
  // The name is not valid UTF-8. The error must still be the plain missing-file one, which shows
  // that the name got as far as the file system.
  decodeFileWithFfmpeg(out, (dir / "caf\xE9.mp3").string(), AudioFileKind::Mp3);
  EXPECT_EQ(out.error, "could not open the file: No such file or directory");

  out = ffmpegDecode((dir / "missing.mp3").string(), AudioFileKind::Mp3);
  EXPECT_EQ(out.error, "could not open the file: No such file or directory");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.frames, 0);

  // Data FFmpeg refuses, whatever the sniffer saw: a text, a Matroska header alone.
  std::ofstream(dir / "junk.flac") << "fLaC but nothing a decoder could use";
  std::ofstream(dir / "notes.txt") << "These are not audio.\n";
  std::ofstream(dir / "header.mka") << "\x1A\x45\xDF\xA3";
  for (const char* name : {"junk.flac", "notes.txt", "header.mka"}) {
    out = ffmpegDecode((dir / name).string(), AudioFileKind::Unknown);
    EXPECT_FALSE(out.ok) << name;
    EXPECT_EQ(out.error, "not an audio file FFmpeg can read") << name;
  }

  // A negative descriptor gets its own message, without the /dev/fd suffix expected below.
  decodeDescriptorWithFfmpeg(out, -1, AudioFileKind::Ogg);
  EXPECT_EQ(out.error, "no file descriptor");
  // The test opens this descriptor and closes it itself after the decode.
  const int fd = open((dir / "junk.flac").c_str(), O_RDONLY);
  decodeDescriptorWithFfmpeg(out, fd, AudioFileKind::Flac);
  close(fd);
  EXPECT_TRUE(out.error.ends_with(kViaDevFd)) << out.error;
}

TEST(FfmpegDecoderTests, AFileWithoutAudioFramesDecodesNoAudio) {
  if (!test::haveMediaTools()) GTEST_SKIP() << "the ffmpeg program is not installed";
  test::TempDir dir;
  // A duration of zero makes a FLAC file that has its headers but no audio frames, so it opens as
  // audio and yet yields nothing.
  ASSERT_TRUE(
      test::runQuietly("ffmpeg -v error -y -f lavfi -i anullsrc=r=44100:cl=mono -t 0 -c:a flac '" +
                       (dir / "empty.flac").string() + "'"));
  const DecodedAudio out = ffmpegDecode((dir / "empty.flac").string(), AudioFileKind::Flac);
  EXPECT_EQ(out.error, "the file holds no audio");
}

// Formats the sniffer does not know reach FFmpeg through the loader and play;
// an empty file and a text say so in words a DJ can act on.
TEST(FfmpegDecoderTests, TheLoaderLetsFfmpegTryWhatTheSnifferDoesNotKnow) {
  if (!test::haveMediaTools()) GTEST_SKIP() << "the ffmpeg program is not installed";
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* encoder;
  };
  const Case cases[] = {
      {"tone.mka", "-c:a flac"},
      {"tone.ac3", "-c:a ac3"},
      {"tone.dts", "-strict -2 -c:a dca -ar 48000"},
  };
  // Without a registered decoder the loader would have nothing to pass unknown formats to.
  setPathDecoder(decodeFileWithFfmpeg);
  for (const Case& c : cases) {
    const std::string path = (dir / c.name).string();
    ASSERT_TRUE(test::runQuietly("ffmpeg -v error -y " + test::toneSource(48000, 2, 1.0) + " " +
                                 c.encoder + " '" + path + "'"))
        << c.name;
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> head(12);
    file.read(reinterpret_cast<char*>(head.data()), 12);
    // Guards the premise of the test: if the sniffer learned one of these formats, the case would
    // no longer show the fallback for unknown ones.
    EXPECT_EQ(sniffAudioKind(head.data(), head.size()), AudioFileKind::Unknown) << c.name;
    const DecodedAudio out = decodeAudioFile(path);
    ASSERT_TRUE(out.ok) << c.name << ": " << out.error;
    // One second at 48000 Hz is 48000 frames. Lossy codecs work in whole blocks and add padding,
    // hence the tolerance.
    EXPECT_NEAR(static_cast<double>(out.frames), 48000, 4096) << c.name;
  }
  // The temporary stream creates the file and closes it at the end of the statement, leaving zero
  // bytes.
  std::ofstream(dir / "empty.mp3");
  std::ofstream(dir / "notes.mp3") << "These are not audio.\n";
  EXPECT_EQ(decodeAudioFile((dir / "empty.mp3").string()).error, "the file is empty");
  EXPECT_EQ(decodeAudioFile((dir / "notes.mp3").string()).error,
            "not an audio file FFmpeg can read");
  // The registration outlives the test body, so it is cleared for the tests that follow.
  setPathDecoder(nullptr);
}

// Longer than the slack, so a doubled or copied buffer would show: AAC yields
// more frames than its container claims, MP3 fewer.
TEST(FfmpegDecoderTests, DecodesIntoOneBufferWithinItsSlack) {
  if (!test::haveMediaTools()) GTEST_SKIP() << "the ffmpeg program is not installed";
  test::TempDir dir;
  const std::string m4a = (dir / "long.m4a").string();
  const std::string mp3 = (dir / "long.mp3").string();
  // One run writes both files from the same tone; each -c:a applies to the output named after it.
  ASSERT_TRUE(test::runQuietly("ffmpeg -v error -y " + test::toneSource(44100, 2, 6.0) +
                               " -c:a aac '" + m4a + "' -c:a libmp3lame '" + mp3 + "'"));
  for (const auto& [path, kind] : {std::pair{m4a, AudioFileKind::Mp4}, {mp3, AudioFileKind::Mp3}}) {
    const DecodedAudio out = ffmpegDecode(path, kind);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_NEAR(static_cast<double>(out.frames), 6.0 * 44100, 4096) << path;
    // Samples are interleaved stereo, so 4 × kDecodeSlackFrames samples equal twice the slack in
    // frames. Six seconds hold about 264600 frames, or 529200 samples.
    EXPECT_LE(out.samples.capacity(), out.samples.size() + 4 * kDecodeSlackFrames) << path;
  }
}

// A listening socket on loopback that no decode may ever reach.
class Listener {
 public:
  Listener() {
    // Non-blocking, so that accept in contacted() returns at once when nobody has connected.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the system pick a free one; getsockname then reads
    // back which it chose.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  // The system completes connections into the listen queue by itself, so an earlier attempt is
  // still found here without a serving thread. Each call removes one waiting connection.
  bool contacted() const {
    const int client = accept(fd_, nullptr, nullptr);
    if (client >= 0) close(client);
    return client >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(FfmpegDecoderTests, NeverLeavesTheLocalFile) {
  test::TempDir dir;
  Listener server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/track.mp3";
  std::ofstream(dir / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n"
                                   << url << "\n#EXT-X-ENDLIST\n";
  std::ofstream(dir / "list.m3u") << "#EXTM3U\n#EXTINF:10,x\n" << url << "\n";
  // A session description asks for RTP over UDP: opening it unchecked binds ports and waits.
  std::ofstream(dir / "stream.sdp")
      << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " << server.port()
      << " RTP/AVP 0\n";
  // Covers a direct URL, two playlists that point to it, a concat: list that mixes a local file
  // with it, and a session description.
  const std::string paths[] = {url, (dir / "list.m3u8").string(), (dir / "list.m3u").string(),
                               "concat:" + (dir / "list.m3u").string() + "|" + url,
                               (dir / "stream.sdp").string()};
  for (const std::string& path : paths) {
    DecodedAudio out;
    decodeFileWithFfmpeg(out, path, AudioFileKind::Mp3);
    EXPECT_FALSE(out.ok) << path;
  }
  // Asked once after all the decodes, because a connection from any of them would still be queued.
  // The socket is TCP and cannot notice RTP over UDP, so the session description is covered by the
  // failed decode above.
  EXPECT_FALSE(server.contacted());
}

}  // namespace
}  // namespace zel
