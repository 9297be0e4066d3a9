# The start every packer shares, sourced by tools/release/<family>.sh with
# its arguments: checks them (NATIVE OUT), and sets source_dir, native and
# out (absolute; OUT made), and SOURCE_DATE_EPOCH (exported; the commit's
# time when unset), the time every archive's entries are stamped with.
if [ $# -ne 2 ]; then
  echo "usage: $0 NATIVE OUT" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
native=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "${source_dir}" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
