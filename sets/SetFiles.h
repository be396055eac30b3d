#pragma once

// Set files on disk: reading with the media folder checks, the staged writer
// that never leaves a half-written destination, saving under a new name, and
// the portable bundle (a new folder with "Set.rodudiv" and a "Media" folder
// holding a copy of every media file). Main thread; failures are a false
// result and one sentence in the optional error text; nothing throws.

#include <filesystem>
#include <string>
#include <string_view>

#include "sets/SetDocument.h"

namespace zel {

bool loadSetFile(SetDocument& target, const std::string& path, std::string* error = nullptr);

// Relative media must resolve strictly inside the document's folder, also
// after symbolic links are followed.
bool checkMediaFolder(const SetDocument& document, std::string* error = nullptr);

// A media file an export can read: exists, is a regular file, and stays inside
// the set folder when its path is relative. Hands out its canonical path.
bool checkMediaFile(const SetDocument& document, const SetDocument::Media& media,
                    std::string& canonicalPath, std::string* error = nullptr);

// True when `path` lies strictly below `folder`, compared component by component.
bool isInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

// A new ".zel-stage-<id>" folder in `parent`, after the stale ones that killed
// saves and exports left there are swept; empty on failure.
std::filesystem::path makeStagingFolder(const std::filesystem::path& parent,
                                        std::string* error = nullptr);
void removeStagingFolder(const std::filesystem::path& folder);
// Removes the staging folders of killed saves and exports in `parent`: this
// user's, untouched for a minute and not locked by a running one.
void sweepStagingLeftovers(const std::filesystem::path& parent);

// Writes and syncs the whole file.
bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes,
                    std::string* error = nullptr);

// Puts `bytes` at `destination` through a staging folder beside it: created
// only when `replace` is clear, else replacing an existing regular file in one
// atomic step.
bool replaceFileSafely(const std::string& destination, std::string_view bytes, bool replace,
                       std::string* error = nullptr);

bool saveSetAs(const SetDocument& document, const std::string& destination,
               std::string* error = nullptr);

bool exportPortableSet(const SetDocument& document, const std::string& destination,
                       std::string* error = nullptr);

}  // namespace zel
