/*
 * Reads one track of a media file, first its stated facts and then its frames. The calls go in
 * order: open, selectTrack, startDecoding, then next until it reports the end. All of them work on
 * one State, which joins the input, the chosen stream and its decoder. While next feeds packets,
 * notePacket gathers what declaredEndSeconds later needs, so that value is complete only after the
 * last frame.
 */
#include "platform/media/MediaTrackReader.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/media/MediaDecoder.h"
#include "platform/media/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

namespace zel::platform {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t kSkipSamplesBytes = 10;  // skip at start, discard at end (both 32-bit), two reasons

// The same test as firstStream's: cover art is no video track.
bool isTrack(const AVStream* stream, MediaKind kind) {
  const AVMediaType type = kind == MediaKind::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  return stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

}  // namespace

// Members are destroyed in reverse order, so the decoder goes before the input, whose format
// context owns the stream the decoder points to.
struct MediaTrackReader::State {
  MediaInput input;
  MediaKind kind = MediaKind::audio;
  AVStream* stream = nullptr;
  MediaTrackInfo info;
  MediaDecoder decoder;
  double firstPacketSeconds = kNaN;
  int64_t discardedEndSamples = 0;

  void readTiming() {
    AVFormatContext* format = input.format();
    const StreamSpan span = streamSpan(format, stream);
    info.startSeconds = span.startSeconds;
    info.fileDurationSeconds = mediaSeconds(format->duration, AV_TIME_BASE_Q);
    // An unknown length is not a number, and the sum carries that into endSeconds.
    info.endSeconds = span.startSeconds + span.lengthSeconds;
    info.durationEstimated = format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    const int rate = stream->codecpar->sample_rate;
    const int frame = stream->codecpar->frame_size;
    // 1024 samples at 48000 Hz give about 0.0213 seconds.
    info.audioFrameSeconds =
        kind == MediaKind::audio && rate > 0 && frame > 0 ? static_cast<double>(frame) / rate : 0.0;
  }

  void readGeometry() {
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    const AVRational rate = stream->avg_frame_rate;
    // An average of 30000/1001 gives about 29.97; a zero denominator would make the division
    // meaningless.
    info.frameRate = rate.den != 0 && rate.num > 0 ? av_q2d(rate) : 0.0;
    info.transform = displayTransform(stream);
  }

  void describe(DecodedFrame& out) const {
    const AVFrame* frame = decoder.frame();
    const double base = av_q2d(stream->time_base);
    out.presentationSeconds = mediaSeconds(frame->best_effort_timestamp, stream->time_base);
    if (kind == MediaKind::audio) {
      out.empty = frame->nb_samples <= 0 || frame->extended_data == nullptr;
      out.pcm = frame->sample_rate > 0 && frame->format != AV_SAMPLE_FMT_NONE;
      out.sampleRate = frame->sample_rate;
      out.statedDurationSeconds =
          out.pcm ? static_cast<double>(frame->nb_samples) / frame->sample_rate : kNaN;
    } else {
      // A frame that has a buffer but no first plane is neither empty nor a picture.
      out.empty = frame->data[0] == nullptr && frame->buf[0] == nullptr;
      out.picture = frame->width >= 1 && frame->height >= 1 && frame->data[0] != nullptr;
      out.statedDurationSeconds =
          frame->pkt_duration > 0 ? static_cast<double>(frame->pkt_duration) * base : kNaN;
    }
  }

  // Keeps what the end of the track depends on: where its packets start and
  // how much audio the file asks to drop at the end.
  void notePacket(const AVPacket& packet) {
    // A packet without a presentation time leaves this not a number, so the next packet is tried.
    if (std::isnan(firstPacketSeconds)) {
      firstPacketSeconds = mediaSeconds(packet.pts, stream->time_base);
    }
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // Bytes 4 to 7 hold the samples to drop at the end, little-endian on every machine: 40 02 00
    // 00 is 576. The size check keeps that read inside the data.
    if (skip != nullptr && size >= kSkipSamplesBytes) discardedEndSamples += AV_RL32(skip + 4);
  }
};

MediaTrackReader::MediaTrackReader() : state_(std::make_unique<State>()) {}
MediaTrackReader::~MediaTrackReader() = default;

MediaStatus MediaTrackReader::open(const std::string& path, std::stop_token stop) {
  if (MediaStatus status = state_->input.open(path, std::move(stop)); !status.ok()) return status;
  return state_->input.findStreamInfo();
}

int MediaTrackReader::trackCount(MediaKind kind) const {
  const AVFormatContext* format = state_->input.format();
  int count = 0;
  for (unsigned i = 0; i < format->nb_streams; ++i) count += isTrack(format->streams[i], kind) ? 1 : 0;
  return count;
}

bool MediaTrackReader::selectTrack(MediaKind kind) {
  State& s = *state_;
  AVFormatContext* format = s.input.format();
  AVStream* stream = firstStream(format, kind == MediaKind::video);
  if (stream == nullptr) return false;
  // Kind and stream are set first because readTiming and readGeometry read them. When no track is
  // found, the earlier selection stays.
  s.kind = kind;
  s.stream = stream;
  s.readTiming();
  if (kind == MediaKind::video) s.readGeometry();
  return true;
}

const MediaTrackInfo& MediaTrackReader::info() const {
  return state_->info;
}

MediaStatus MediaTrackReader::startDecoding() {
  State& s = *state_;
  AVFormatContext* format = s.input.format();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    // The demuxer then drops the other streams' packets, so next does not read them only to throw
    // them away.
    if (format->streams[i] != s.stream) format->streams[i]->discard = AVDISCARD_ALL;
  }
  return s.decoder.open(s.stream, {});
}

MediaStatus MediaTrackReader::next(DecodedFrame& frame, bool& ended) {
  State& s = *state_;
  ended = false;
  for (;;) {
    const int received = s.decoder.receive();
    if (received == 0) {
      // The reset keeps values of an earlier frame out of the fields that describe does not set
      // for this kind.
      frame = DecodedFrame{};
      s.describe(frame);
      av_frame_unref(s.decoder.frame());
      return {};
    }
    if (received == AVERROR_EOF) {
      ended = true;
      return {};
    }
    if (received != AVERROR(EAGAIN)) return {received, "avcodec_receive_frame"};
    // Once the flush has been sent there is nothing more to feed, so a decoder that still asks for
    // input counts as ended.
    if (s.decoder.inputDone()) {
      ended = true;
      return {};
    }
    const auto note = [&s](const AVPacket& packet) { s.notePacket(packet); };
    if (MediaStatus status = s.decoder.feed(s.input.format(), note); !status.ok()) return status;
  }
}


double MediaTrackReader::declaredEndSeconds() const {
  const State& s = *state_;
  double end = s.info.endSeconds;
  if (s.kind == MediaKind::video) return end;
  if (std::isfinite(s.firstPacketSeconds)) {
    // With a start of 0.025, an end of 10.025 and a first packet at 0, the end becomes 10. The
    // smaller value wins, so a later first packet never moves the end back. An end that is not a
    // number stays so.
    end = std::min(end, s.firstPacketSeconds + (s.info.endSeconds - s.info.startSeconds));
  }
  const int rate = s.stream != nullptr ? s.stream->codecpar->sample_rate : 0;
  // Dropping 441 samples at 44100 Hz takes 0.01 seconds off, so 10 becomes 9.99. Without a rate
  // the samples cannot be turned into time and the end is left as it is.
  return rate > 0 ? end - static_cast<double>(s.discardedEndSamples) / rate : end;
}

}  // namespace zel::platform
