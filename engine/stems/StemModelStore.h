#pragma once

// The process-wide store of downloaded stem models: a folder and a catalogue
// under one mutex, held only to copy them; file work and hashing run outside.
// The application sets the folder and nothing else; the store is an offer to
// a host that ships models.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stems/ModelManifest.h"

namespace zel {

enum class ModelStatus : uint8_t { missing = 0, installed = 1, damaged = 2 };

// Any thread.
void setStemModelDirectory(const std::string& folder);
std::string stemModelDirectory();
void setModelCatalogue(std::vector<ModelEntry> entries);
std::vector<ModelEntry> modelCatalogue();
bool findModel(const std::string& id, ModelEntry& entry);

// The folder joined with id + ".zelmodel"; empty without a folder or for an
// id that is not a plain file name.
std::string modelPath(const std::string& id);
ModelStatus modelStatus(const std::string& id, bool checkDigest);
// The model file when installed (size checked, not the digest), else empty.
std::string installedModelPath(const std::string& id);
// The model file checked for use: its size and SHA-256 against the catalogue
// each time, as a file may change after its install. Empty when the model is
// missing, and with `refusal` set to the install's sentence when the file
// does not match (a damaged or tampered model).
std::string verifiedModelPath(const std::string& id, std::string& refusal);
// The first catalogue entry that is installed; empty when none is.
std::string firstInstalledModel();

// Writes a downloaded file held in memory after checking its size and digest;
// the file appears only through a rename. On false, `error` says why.
bool installModel(const std::string& id, const uint8_t* data, size_t length, std::string& error);
// True when a model file was removed.
bool removeModel(const std::string& id);

}  // namespace zel
