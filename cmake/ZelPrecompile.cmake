# Precompiled headers: the standard library's (and for the application and its
# tests Qt's and GoogleTest's) headers are parsed once per target instead of
# once per object. The engine layers get the standard library only.
# On by default with clang only: there it was measured to pay, while GCC 12
# also reports false overreads in inlined library code compiled through one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  option(ZEL_PCH "Precompile the common headers of each target" ON)
else()
  option(ZEL_PCH "Precompile the common headers of each target" OFF)
endif()

set(zel_pch_std <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring>
  <filesystem> <functional> <limits> <memory> <mutex> <optional> <string> <string_view>
  <thread> <utility> <vector>)
set(zel_pch_qt <QDir> <QFileInfo> <QHBoxLayout> <QLabel> <QObject> <QPainter> <QPointer>
  <QPushButton> <QString> <QStringList> <QTimer> <QVBoxLayout> <QWidget>)
set(zel_pch_test <gtest/gtest.h>)

if(ZEL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Without the timestamp the compiler cache can reuse objects built on a PCH.
  add_compile_options(-Xclang -fno-pch-timestamp)
endif()

# usage: zel_precompile(<target> [QT] [TEST])
function(zel_precompile target)
  if(NOT ZEL_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "QT;TEST" "" "" ${ARGN})
  set(headers ${zel_pch_std})
  if(ARG_TEST)
    list(APPEND headers ${zel_pch_test})
  endif()
  if(ARG_QT)
    list(APPEND headers ${zel_pch_qt})
  endif()
  if(ARG_QT AND ARG_TEST)
    list(APPEND headers <QTest> <QSignalSpy>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
