# The opening of the checks on a build folder (scripts/check_package.sh, scripts/check_install.sh),
# sourced with the check's own arguments, <build dir> <source dir> <project version>, and
# check_name set. Sets build and src (absolute paths), version, failed (0) and fail, which reports
# a failure and records it in failed; work is a temporary folder in the build folder named after
# the check, removed when the check exits.
if [ $# -ne 3 ]; then
  echo "usage: $0 <build dir> <source dir> <version>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
version=$3

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

work=$(mktemp -d "$build/$check_name.XXXXXX")
trap 'rm -rf "$work"' EXIT
