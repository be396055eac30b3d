#pragma once

// Replaces a file's contents in one step: the bytes go to a fresh temporary
// file in the same folder, every write is checked, the file is flushed to the
// device, and only then is it renamed over the old name and the folder
// flushed. On any failure the old file stays as it was and the temporary file
// is removed. The temporary's name is short whatever the file's, so any legal
// name saves; one that a killed writer left is swept by the next write to its
// folder. Any thread.

#include <string>
#include <string_view>

namespace zel::platform {

// 0, or the errno of the first failing step.
int replaceFileAt(int folder, const std::string& name, std::string_view bytes, unsigned mode);
// `path`'s folder must exist: nothing is made.
int replaceFile(const std::string& path, std::string_view bytes);

// The system's words for an errno, e.g. "No space left on device".
std::string systemErrorText(int error);

}  // namespace zel::platform
