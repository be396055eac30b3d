#pragma once

// Which separator a stems job gets: a neural one from the registered factory
// when a model is installed and the preference asks for it, else spectral.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/stems/IStemSeparator.h"

namespace zel {

// (model id, model file path) -> a new separator, or none.
using NeuralSeparatorFactory =
    std::function<std::unique_ptr<IStemSeparator>(const std::string&, const std::string&)>;

// Any thread. Replaces the factory; an empty one removes it.
void setNeuralSeparatorFactory(NeuralSeparatorFactory factory);
// Any thread. A factory is registered and a model installed.
bool neuralStemsAvailable();
// Loader worker. Preference 0 spectral, 1 neural when available; never none.
std::unique_ptr<IStemSeparator> makeStemSeparator(uint8_t preference);

}  // namespace zel
