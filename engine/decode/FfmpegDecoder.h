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
// so a decoded track's capacity stays within its size plus twice this.
constexpr int64_t kDecodeSlackFrames = 32768;

// The path decoder hook. A Linux file name is bytes: any name that opens
// decodes, UTF-8 or not.
void decodeFileWithFfmpeg(DecodedAudio& out, const std::string& path, AudioFileKind kind);

// The descriptor decoder hook: reads the file again through /dev/fd.
void decodeDescriptorWithFfmpeg(DecodedAudio& out, int fd, AudioFileKind kind);

// The whole file as interleaved stereo 16-bit at its own rate, decoded
// straight into the result; `kind` is used only in messages.
DecodedAudio ffmpegDecode(const std::string& path, AudioFileKind kind);

// `what` + " failed: " + the status in decimal, then FFmpeg's words for it in
// parentheses when it has any.
std::string ffmpegStatusText(int status, const std::string& what);

}  // namespace zel
