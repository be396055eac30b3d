#pragma once

// The platform decoder for every format other than WAV and AIFF (MP3, FLAC,
// M4A/AAC, Ogg ...), through FFmpeg. The engine bridge registers
// decodeFileWithFfmpeg as the path decoder. Loader worker thread; each call
// has its own file and decoder, nothing is shared between calls.

#include <cstdint>
#include <string>

#include "engine/decode/AudioFileKind.h"
#include "engine/decode/DecodedAudio.h"

namespace zel {

// Room reserved past the container's length for decoders that yield more than
// it claims (an AAC stream's priming and padding: a few packets). Containers
// claim a few packets too many as often (an MP3's encoder delay and padding),
// so a decoded track's capacity stays within its size plus twice this (and,
// from 2 MiB on, the huge page that reserveTrackSamples rounds it up to).
constexpr int64_t kDecodeSlackFrames = 32768;

// The path decoder hook. A Linux file name is bytes: any name that opens
// decodes, UTF-8 or not.
void decodeFileWithFfmpeg(DecodedAudio& out, const std::string& path, AudioFileKind kind);

// The descriptor decoder hook: reads the file again through /dev/fd.
void decodeDescriptorWithFfmpeg(DecodedAudio& out, int fd, AudioFileKind kind);

// The whole file as interleaved stereo 16-bit at its own rate, decoded
// straight into the result; FFmpeg finds the format itself, whatever `kind`
// the sniffer saw (Unknown included).
DecodedAudio ffmpegDecode(const std::string& path, AudioFileKind kind);

// What FFmpeg's refusal of a file's data tells a DJ.
inline constexpr const char* kNotAudioFfmpegReads = "not an audio file FFmpeg can read";

// A failure a DJ can act on: `systemLead` and the system's words for a file
// that cannot be read (or for any failure when `dataText` is empty), else
// `dataText` for FFmpeg's verdict on the data.
std::string ffmpegFailureText(int status, const std::string& systemLead,
                              const std::string& dataText);

}  // namespace zel
