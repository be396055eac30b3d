# Shared by scripts/run and scripts/test: configure and build one build folder.
# usage: zel_build <folder> <cmake options...>; ZEL_BUILD_TARGET limits the build to one target.
zel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The compiler cache reuses objects built on a precompiled header only when it
# overlooks the header's build time and the macros it was built with.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime

# A folder configured for another compiler starts afresh: CMake would drop its
# cache by itself, and every option given with the new compiler along with it
# (a sanitizer build would come out without its sanitizer).
zel_forget_other_compiler() {
  local cache=$1/CMakeCache.txt arg
  [[ -f $cache ]] || return 0
  for arg in "${@:2}"; do
    case $arg in
      -DCMAKE_C_COMPILER=* | -DCMAKE_CXX_COMPILER=*)
        local name=${arg#-D} && name=${name%%=*}
        if [[ $(sed -n "s/^$name:[A-Z]*=//p" "$cache") != "${arg#*=}" ]]; then
          rm -rf "$cache" "$1/CMakeFiles"
          return 0
        fi
        ;;
    esac
  done
}

zel_build() {
  local dir=$1; shift
  zel_forget_other_compiler "$zel_root/build/$dir" "$@"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S "$zel_root" -B "$zel_root/build/$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$zel_root/build/$dir" --parallel "$(nproc)" ${ZEL_BUILD_TARGET:+--target "$ZEL_BUILD_TARGET"}
}
