# Sourced by the build scripts: compile through ccache when it is installed. Paths are
# hashed relative to the checkout, so a fresh clone elsewhere (as CI makes) reuses what
# an earlier build of the same sources compiled.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  CCACHE_BASEDIR="$(pwd -P)"
  export CCACHE_BASEDIR CCACHE_NOHASHDIR=true
fi
