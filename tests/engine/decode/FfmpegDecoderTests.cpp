#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "engine/decode/FfmpegDecoder.h"
#include "engine/decode/MediaTools.h"
#include "support/TestFolders.h"

namespace zel {
namespace {

constexpr const char* kViaDevFd = " (via /dev/fd; the descriptor may have been consumed)";

TEST(FfmpegDecoderTests, StatusTextsNameTheStepAndFfmpegsWords) {
  EXPECT_EQ(
      ffmpegStatusText(-1094995529, "reading the file format"),
      "reading the file format failed: -1094995529 (Invalid data found when processing input)");
  EXPECT_EQ(ffmpegStatusText(-2, "open"), "open failed: -2 (No such file or directory)");
}

TEST(FfmpegDecoderTests, FailuresAreSentences) {
  test::TempDir dir;
  DecodedAudio out;
  decodeFileWithFfmpeg(out, (dir / "caf\xE9.mp3").string(), AudioFileKind::Mp3);
  EXPECT_EQ(out.error, "open failed: -2 (No such file or directory) (sniffed as MP3)");

  out = ffmpegDecode((dir / "missing.mp3").string(), AudioFileKind::Mp3);
  EXPECT_EQ(out.error, "open failed: -2 (No such file or directory) (sniffed as MP3)");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.frames, 0);

  std::ofstream(dir / "junk.flac") << "fLaC but nothing a decoder could use";
  out = ffmpegDecode((dir / "junk.flac").string(), AudioFileKind::Flac);
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.error.empty());

  decodeDescriptorWithFfmpeg(out, -1, AudioFileKind::Ogg);
  EXPECT_EQ(out.error, "no file descriptor");
  const int fd = open((dir / "junk.flac").c_str(), O_RDONLY);
  decodeDescriptorWithFfmpeg(out, fd, AudioFileKind::Flac);
  close(fd);
  EXPECT_TRUE(out.error.ends_with(kViaDevFd)) << out.error;
}

TEST(FfmpegDecoderTests, AFileWithoutAudioFramesDecodesNoAudio) {
  if (!test::haveMediaTools()) GTEST_SKIP() << "the ffmpeg program is not installed";
  test::TempDir dir;
  ASSERT_TRUE(
      test::runQuietly("ffmpeg -v error -y -f lavfi -i anullsrc=r=44100:cl=mono -t 0 -c:a flac '" +
                       (dir / "empty.flac").string() + "'"));
  const DecodedAudio out = ffmpegDecode((dir / "empty.flac").string(), AudioFileKind::Flac);
  EXPECT_EQ(out.error, "decoded no audio from a file sniffed as FLAC");
}

// Longer than the slack, so a doubled or copied buffer would show: AAC yields
// more frames than its container claims, MP3 fewer.
TEST(FfmpegDecoderTests, DecodesIntoOneBufferWithinItsSlack) {
  if (!test::haveMediaTools()) GTEST_SKIP() << "the ffmpeg program is not installed";
  test::TempDir dir;
  const std::string m4a = (dir / "long.m4a").string();
  const std::string mp3 = (dir / "long.mp3").string();
  ASSERT_TRUE(test::runQuietly("ffmpeg -v error -y " + test::toneSource(44100, 2, 6.0) +
                               " -c:a aac '" + m4a + "' -c:a libmp3lame '" + mp3 + "'"));
  for (const auto& [path, kind] : {std::pair{m4a, AudioFileKind::Mp4}, {mp3, AudioFileKind::Mp3}}) {
    const DecodedAudio out = ffmpegDecode(path, kind);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_NEAR(static_cast<double>(out.frames), 6.0 * 44100, 4096) << path;
    EXPECT_LE(out.samples.capacity(), out.samples.size() + 4 * kDecodeSlackFrames) << path;
  }
}

// A listening socket on loopback that no decode may ever reach.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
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
  const std::string paths[] = {url, (dir / "list.m3u8").string(), (dir / "list.m3u").string(),
                               "concat:" + (dir / "list.m3u").string() + "|" + url,
                               (dir / "stream.sdp").string()};
  for (const std::string& path : paths) {
    DecodedAudio out;
    decodeFileWithFfmpeg(out, path, AudioFileKind::Mp3);
    EXPECT_FALSE(out.ok) << path;
  }
  EXPECT_FALSE(server.contacted());
}

}  // namespace
}  // namespace zel
