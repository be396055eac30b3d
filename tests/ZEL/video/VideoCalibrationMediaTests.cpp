/*
 * Checks the calibration video and sound from the single sample and pixel up to the finished cache
 * folder and the document that plays it. The full build is slow, so the tests share one built
 * cache: some read it in place, while those that damage it or count jobs work on a copy in their
 * own temporary folder. Outside programs (python3, sox, ffprobe and ffmpeg) read the files back,
 * so the checks do not rest on the writing code alone.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <future>

#include "ZEL/set/MediaFixtures.h"
#include "ZEL/video/CalibrationCache.h"
#include "ZEL/video/VideoCalibrationMedia.h"
#include "support/ChildProcess.h"

namespace zel::test {
namespace {

using Media = VideoCalibrationMedia;

QString text(const fs::path& path) {
  return QString::fromStdString(path.string());
}

const fs::path& builtCache() {
  return builtCalibrationCache();
}

// Gives each test files it may change without spoiling the shared build for the others. A failed
// copy is recorded as a test failure, but the path is still returned.
fs::path copyOfCache(const TempDir& dir) {
  EXPECT_TRUE(copyCalibrationCache(dir / "cache"));
  return dir / "cache";
}

TEST(VideoCalibrationMedia, WavHeaderIsTheFixedTable) {
  const QByteArray header = Media::wavHeader();
  const unsigned char expected[44] = {
      'R',  'I',  'F', 'F', 0x24, 0xe4, 0x57, 0x00, 'W', 'A',  'V',  'E',  'f',  'm',  't',
      ' ',  16,   0,   0,   0,    1,    0,    2,    0,   0x80, 0xbb, 0,    0,    0x00, 0xee,
      0x02, 0x00, 4,   0,   16,   0,    'd',  'a',  't', 'a',  0x00, 0xe4, 0x57, 0x00};
  ASSERT_EQ(header.size(), 44);
  EXPECT_EQ(header, QByteArray(reinterpret_cast<const char*>(expected), 44));
}

// Python's wave module and sox read the click file as 48 kHz 16-bit stereo of 30 s.
TEST(VideoCalibrationMedia, ClickFileHoldsABurstEveryTwoSeconds) {
  TempDir dir;
  const QString path = text(dir / "click.wav");
  // writeClick returns an error or nothing, so an empty result means success.
  ASSERT_FALSE(Media::writeClick(path));
  const std::string bytes = readBytes(dir / "click.wav");
  // The 44-byte header plus 1,440,000 frames of 4 bytes.
  ASSERT_EQ(bytes.size(), 5760044u);
  // Reads one 16-bit little-endian sample; left and right alternate, 2 bytes each. The bytes go
  // through uint8_t because a negative char would spread its sign over the upper byte.
  auto sample = [&](int64_t frame, int channel) {
    const size_t at = 44 + static_cast<size_t>(frame) * 4 + channel * 2;
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                (static_cast<uint8_t>(bytes[at + 1]) << 8));
  };
  for (int64_t frame = 0; frame < 1440000; ++frame) {
    // 96,000 frames are 2 s at 48 kHz. The burst fills the first 192, which is 4 ms or eight
    // periods of the 2 kHz tone, and the rest must be exact silence.
    const int64_t n = frame % 96000;
    const int16_t expected = n < 192 ? static_cast<int16_t>(std::lround(
                                           std::sin(n * 2 * M_PI * 2000 / 48000) * 0.18 * 32767))
                                     : 0;
    if (sample(frame, 0) != expected || sample(frame, 1) != expected) {
      // FAIL leaves the test at the first wrong frame, which avoids a message for each of up to
      // 1,440,000 frames.
      FAIL() << "frame " << frame << ": " << sample(frame, 0) << " " << sample(frame, 1) << " not "
             << expected;
    }
  }
  EXPECT_EQ(sample(0, 0), 0);
  // Frame 6 of the second burst: a period is 48000 / 2000 = 24 frames, so the sine is 1 there and
  // the sample is 5898.
  EXPECT_EQ(sample(96000 + 6, 1),
            std::lround(0.18 * 32767));  // the sine's peak, a quarter period in
  const ProcessResult wave =
      runProcess({"python3", "-c",
                  "import wave,sys; w=wave.open(sys.argv[1]); print(w.getnchannels(), "
                  "w.getsampwidth(), w.getframerate(), "
                  "w.getnframes())",
                  path.toStdString()});
  EXPECT_EQ(wave.output, "2 2 48000 1440000\n");
  const ProcessResult sox = runProcess({"sox", "--i", "-D", path.toStdString()});
  EXPECT_EQ(sox.output, "30.000000\n");
}

TEST(VideoCalibrationMedia, ClickFileThatCannotBeCreatedSaysSo) {
  const std::optional<TaskError> failed = Media::writeClick("/no/such/folder/click.wav");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->errorDescription(), "Could not create calibration audio.");
}

TEST(VideoCalibrationMedia, FlashFramesDrawTheFlashTextsAndMarker) {
  // One image is reused for all the frames drawn here, so each draw has to paint over the one
  // before: pixel (5, 5) goes from white to dark.
  QImage frame(1280, 720, QImage::Format_RGB32);
  Media::drawFlashFrame(0, frame);
  EXPECT_EQ(frame.pixelColor(5, 5), QColor(Qt::white));
  EXPECT_EQ(frame.pixelColor(80 + 20, 720 - 105 - 30), QColor(Qt::black));  // marker at x = 80
  Media::drawFlashFrame(1, frame);
  EXPECT_EQ(frame.pixel(5, 5), qRgb(10, 10, 10));  // gray 0.04
  Media::drawFlashFrame(59, frame);
  EXPECT_EQ(frame.pixelColor(1160 + 20, 720 - 105 - 30), QColor(Qt::white));
  // Just left of the marker's edge, so this pins where the marker starts as well as its colour.
  EXPECT_NE(frame.pixelColor(1160 - 5, 720 - 105 - 30), QColor(Qt::white));
  int inked = 0;  // the three lines leave ink around their baselines
  // Uses the dark frame drawn last, on which light pixels in this row can be counted as ink. Only
  // a rough count is asked for, since the exact shapes depend on the font.
  for (int x = 0; x < 1280; ++x) inked += frame.pixelColor(x, 720 - 258).lightness() > 128 ? 1 : 0;
  EXPECT_GT(inked, 50);
}

TEST(VideoCalibrationMedia, BuildsAValidCacheThatFfprobeReadsAsThirtySecondsOfH264) {
  const fs::path cache = builtCache();
  ASSERT_FALSE(cache.empty());
  const fs::path video = cache / "v1/flash.mp4";
  // -count_frames makes ffprobe decode the stream and count its pictures instead of trusting the
  // container: 30 s at 30 fps gives 900.
  const ProcessResult probe =
      runProcess({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                  "stream=codec_name,codec_type,width,height,r_frame_rate,nb_read_frames,"
                  "duration,has_b_frames",
                  "-of", "default=nw=1", video.string()});
  EXPECT_EQ(probe.output,
            "codec_name=h264\ncodec_type=video\nwidth=1280\nheight=720\nhas_b_frames=0\nr_frame_"
            "rate=30/1\n"
            "duration=30.000000\nnb_read_frames=900\n");
  // Hidden entries are listed too, so a leftover folder whose name starts with a dot would be
  // seen.
  QStringList entries =
      QDir(text(cache)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  EXPECT_EQ(entries, QStringList{"v1"});  // no staging folder left behind
  // An unchanged write time shows that the second prepare kept the files instead of building them
  // again.
  const auto written = fs::last_write_time(cache / "v1/manifest.json");
  const Outcome<Media> again = Media::prepare(text(cache));  // only validates
  EXPECT_EQ(fs::last_write_time(cache / "v1/manifest.json"), written);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().videoPath, text(video));
  EXPECT_EQ(again.value().audioPath, text(cache / "v1/click.wav"));
}

// Pixels read back through ffmpeg's own decoder: flash frames white, others dark
// with the marker at its place.
TEST(VideoCalibrationMedia, DecodedFramesShowTheFlashes) {
  const fs::path cache = builtCache();
  ASSERT_FALSE(cache.empty());
  TempDir dir;
  // A flash comes every 60 frames, 2 s at 30 fps, in step with the clicks. Frames 1 and 59 border
  // the flashes at 0 and 60, so a shift by one frame would be caught.
  for (const auto& [frame, light] : {std::pair{0, true}, {1, false}, {59, false}, {60, true}}) {
    const fs::path out = dir / ("frame" + std::to_string(frame) + ".ppm");
    // Picks the picture by its decoded number rather than by seeking to a time. The comma is
    // escaped because ffmpeg would otherwise read it as the start of another filter.
    runProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                (cache / "v1/flash.mp4").string(), "-vf",
                "select=eq(n\\," + std::to_string(frame) + ")", "-frames:v", "1", out.string()});
    QImage image(text(out));
    // Also catches a failed ffmpeg run, whose result is not looked at: without an output file the
    // image is null.
    ASSERT_FALSE(image.isNull()) << frame;
    EXPECT_EQ(image.pixelColor(5, 5).lightness() > 200, light) << frame;
    if (frame == 59) {
      EXPECT_GT(image.pixelColor(1160 + 20, 720 - 105 - 30).lightness(), 200);
    }
  }
}

TEST(VideoCalibrationMedia, DamagedCachesAreRebuilt) {
  ASSERT_FALSE(builtCache().empty());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"a byte of the sound changed",
       [](const fs::path& v1) {
         std::string bytes = readBytes(v1 / "click.wav");
         // Flips one bit and keeps the file's length, so a check of the size alone would miss it.
         bytes[1000] ^= 1;
         writeBytes(v1 / "click.wav", bytes);
       }},
      {"a manifest of 4097 bytes",
       [](const fs::path& v1) {
         std::string bytes = readBytes(v1 / "manifest.json");
         // The padding is blank space before the last byte, so the JSON stays readable and the
         // length is the only thing wrong.
         bytes.insert(bytes.size() - 1, std::string(4097 - bytes.size(), ' '));
         writeBytes(v1 / "manifest.json", bytes);
       }},
      {"a missing video", [](const fs::path& v1) { fs::remove(v1 / "flash.mp4"); }},
      {"a manifest of version 2",
       [](const fs::path& v1) {
         std::string bytes = readBytes(v1 / "manifest.json");
         // Relies on the manifest being written without a space after the colon; if the text were
         // not found, replace would throw.
         bytes.replace(bytes.find("\"version\":1"), 11, "\"version\":2");
         writeBytes(v1 / "manifest.json", bytes);
       }},
  };
  TempDir dir;
  const fs::path cache = copyOfCache(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old folder must go first: copying onto existing files is an error with the options
    // copyCalibrationCache uses, and the previous damage would remain.
    fs::remove_all(cache);
    copyOfCache(dir);
    c.damage(cache / "v1");
    EXPECT_FALSE(Media::validatedMedia(text(cache / "v1")).ok());
  }
  // A whole build takes seconds: the last damage stands for all of them.
  ASSERT_TRUE(Media::prepare(text(cache)).ok());
  EXPECT_TRUE(Media::validatedMedia(text(cache / "v1")).ok());
  // The last damage set version 2, so its absence shows that the manifest was written anew.
  EXPECT_EQ(readBytes(cache / "v1/manifest.json").find("\"version\":2"), std::string::npos);
}

TEST(VideoCalibrationMedia, ValidationSaysWhatIsWrong) {
  ASSERT_FALSE(builtCache().empty());
  TempDir dir;
  const fs::path v1 = copyOfCache(dir) / "v1";
  std::string manifest = readBytes(v1 / "manifest.json");
  writeBytes(v1 / "manifest.json", manifest + std::string(4097 - manifest.size(), ' '));
  EXPECT_EQ(Media::validatedMedia(text(v1)).error().errorDescription(),
            "Invalid calibration cache manifest.");
  // The good manifest has to be back before the sound is damaged, or the manifest error would be
  // reported again.
  writeBytes(v1 / "manifest.json", manifest);
  std::string click = readBytes(v1 / "click.wav");
  // The length stays the same and the manifest still describes the old bytes, so the content no
  // longer matches it.
  click[3] = 'X';
  writeBytes(v1 / "click.wav", click);
  EXPECT_EQ(Media::validatedMedia(text(v1)).error().errorDescription(),
            "Incomplete calibration cache.");
}

TEST(VideoCalibrationMedia, ManifestNeedsEveryKeyOfItsType) {
  Media::Manifest manifest;
  manifest.videoBytes = 12345;
  manifest.audioBytes = Media::kAudioBytes;
  manifest.videoSHA256 = QString(64, 'a');
  manifest.audioSHA256 = QString(64, 'b');
  EXPECT_EQ(Media::Manifest::read(manifest.write()), manifest);
  // The three long entries have all the keys and are valid JSON, each with one value of the wrong
  // kind: a version given as text, a version that is not a whole number, and a digest given as a
  // number.
  const char* broken[] = {
      "",
      "[]",
      "{\"version\":1}",
      "not json",
      R"({"version":"1","seconds":30,"fps":30,"sampleRate":48000,"width":1280,"height":720,"videoBytes":1,"audioBytes":1,"videoSHA256":"","audioSHA256":""})",
      R"({"version":1.5,"seconds":30,"fps":30,"sampleRate":48000,"width":1280,"height":720,"videoBytes":1,"audioBytes":1,"videoSHA256":"","audioSHA256":""})",
      R"({"version":1,"seconds":30,"fps":30,"sampleRate":48000,"width":1280,"height":720,"videoBytes":1,"audioBytes":1,"videoSHA256":3,"audioSHA256":""})",
  };
  for (const char* json : broken) EXPECT_FALSE(Media::Manifest::read(json)) << json;
}

TEST(VideoCalibrationMediaThreaded, SimultaneousCallsShareOneJob) {
  ASSERT_FALSE(builtCache().empty());
  TempDir dir;
  const QString folder = text(copyOfCache(dir));
  // The count is compared with its value at this point, since earlier calls to prepare in the same
  // process may have raised it.
  const int before = Media::jobCount();
  // The async policy forces a thread for each call. Without it, both could be put off until get()
  // and run one after the other, never meeting in one job.
  auto first = std::async(std::launch::async, [&] { return Media::prepare(folder); });
  auto second = std::async(std::launch::async, [&] { return Media::prepare(folder); });
  const Outcome<Media> a = first.get();
  const Outcome<Media> b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().videoPath, b.value().videoPath);
  EXPECT_EQ(Media::jobCount(), before + 1);
  ASSERT_TRUE(Media::prepare(folder).ok());  // a later call starts a fresh job
  EXPECT_EQ(Media::jobCount(), before + 2);
}

TEST(VideoCalibrationMedia, AFailedBuildLeavesNoStagingFolder) {
  TempDir dir;
  // A regular file in the folder's place makes the build fail whatever permissions the user
  // running the test has.
  writeBytes(dir / "cache", "a regular file where the cache should be");
  const Outcome<Media> failed = Media::prepare(text(dir / "cache"));
  EXPECT_FALSE(failed.ok());
  std::vector<std::string> left;
  // Lists the parent folder, hidden names included, so anything the failed build left beside the
  // cache would appear.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"cache"});
}

TEST(VideoCalibrationMedia, CalibrationDocumentPlaysBothLanesFor30Seconds) {
  const Media media{"/c/v1/flash.mp4", "/c/v1/click.wav"};
  const SetDocumentModel doc = media.makeCalibrationDocument();
  EXPECT_EQ(doc.name, "Audio and video calibration");
  EXPECT_EQ(doc.durationSeconds, 30);
  EXPECT_EQ(doc.baseBpm, 120);
  EXPECT_EQ(doc.playbackMode, SetDocumentModel::Mode::automatic);
  ASSERT_EQ(doc.media.size(), 2);
  EXPECT_EQ(doc.media[0].path, "/c/v1/click.wav");
  EXPECT_EQ(doc.media[0].title, "Calibration click");
  EXPECT_EQ(doc.media[0].bpm, 120);
  EXPECT_EQ(doc.media[1].path, "/c/v1/flash.mp4");
  EXPECT_EQ(doc.media[1].kind, SetDocumentModel::Kind::video);
  ASSERT_EQ(doc.lanes.size(), 2);
  EXPECT_EQ(doc.lanes[0].name, "Clicks");
  EXPECT_EQ(doc.lanes[1].name, "Flashes");
  ASSERT_EQ(doc.clips.size(), 2);
  // Media, lanes and clips share one order, sound at 0 and video at 1, so the same index links a
  // clip to its file and its lane.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(doc.clips[i].mediaId, doc.media[i].id);
    EXPECT_EQ(doc.clips[i].laneId, doc.lanes[i].id);
    EXPECT_EQ(doc.clips[i].sourceInSeconds, 0);
    EXPECT_EQ(doc.clips[i].sourceOutSeconds, 30);
  }
  // Each call makes new ids for the document and its clips, so two calibration documents can be
  // told apart.
  EXPECT_NE(media.makeCalibrationDocument().id, doc.id);
  EXPECT_NE(media.makeCalibrationDocument().clips[0].id, doc.clips[0].id);
}

}  // namespace
}  // namespace zel::test
