# Shared by scripts/run and scripts/test: configure and build one build folder.
# usage: zel_build <folder> <cmake options...>; ZEL_BUILD_TARGET limits the build to one target.
zel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The compiler cache reuses objects built on a precompiled header only when it
# overlooks the header's build time and the macros it was built with.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime

zel_build() {
  local dir=$1; shift
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$zel_root" -B "$zel_root/build/$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$zel_root/build/$dir" --parallel "$(nproc)" ${ZEL_BUILD_TARGET:+--target "$ZEL_BUILD_TARGET"}
}
