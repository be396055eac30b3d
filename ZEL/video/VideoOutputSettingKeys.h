#pragma once

// The settings keys of the video output, shared by its model and its window code.

#include <QString>

namespace zel::videoOutputKeys {

inline const QString kDisplay = QStringLiteral("zel.videoOutput.display");
inline const QString kFill = QStringLiteral("zel.videoOutput.fill");
inline const QString kBlack = QStringLiteral("zel.videoOutput.black");

}  // namespace zel::videoOutputKeys
