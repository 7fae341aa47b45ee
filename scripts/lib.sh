# What ./run and ./test share; sourced by both, from the source root.
#   pw_usage               the comment block under the calling script's first
#                          line, as its --help
#   pw_deps COMMAND        the Debian packages COMMAND needs
#                          (scripts/install-deps COMMAND)
#   pw_build PRESET [ARG...]  configures build/PRESET from CMakePresets.json
#                          (ARGs go to that cmake) and builds it on every
#                          processor; each step's output goes to
#                          build/PRESET.configure.log or .build.log, shown
#                          (the build's last 60 lines) when the step fails
# The build trees and their settings are the presets', and only theirs.

pw_jobs=$(nproc)

pw_usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }

pw_deps() { scripts/install-deps "$@"; }

pw_build() {
  local preset=$1; shift
  mkdir -p build
  cmake --preset "$preset" "$@" >"build/$preset.configure.log" 2>&1 ||
    { cat "build/$preset.configure.log"; return 1; }
  cmake --build --preset "$preset" -j "$pw_jobs" >"build/$preset.build.log" 2>&1 ||
    { tail -n 60 "build/$preset.build.log"; return 1; }
}
