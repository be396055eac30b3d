#pragma once

// The engine's diagnostic log: one sink into the system log under subsystem
// "com.zel.engine", category "engine". Any thread except the audio thread.

#include <cstdarg>

namespace zel {

constexpr int kLogBufferBytes = 512;

enum class LogLevel { Info, Error };

// Formats into 512 bytes (longer text is cut to 511) and writes it when the
// log accepts the level.
void logv(LogLevel level, const char* format, va_list args);

void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zel
