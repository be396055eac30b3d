# Turns a text file into a C++ source defining one function that returns it:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=zel::surfacePage -DHEADER=link/SurfacePage.h -P EmbedText.cmake
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${NAME}")
set(ns "${CMAKE_MATCH_1}")
set(fn "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp"
"// Made by the build from ${INPUT}.\n#include \"${HEADER}\"\n\nnamespace ${ns} {\n\nnamespace {\nconstexpr char kBytes[] = {\n${bytes}};\n}  // namespace\n\nstd::string ${fn}() { return std::string(kBytes, sizeof(kBytes)); }\n\n}  // namespace ${ns}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
