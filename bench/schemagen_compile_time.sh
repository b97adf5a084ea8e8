#!/usr/bin/env bash
# Generates a synthetic vocabulary of N types (default 200) and times compiling its binding on one
# core with the project's flags (RelWithDebInfo; pass --sanitize for the checked build's flags).
# Prints the seconds taken; the budget is 30 s for 200 types.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=200
flags="-O2 -g -DNDEBUG -Wall -Wextra -fno-strict-aliasing -std=c++20"
for arg in "$@"; do
  case $arg in
    --sanitize) flags="$flags -DZEL_ENABLE_ASSERTS=1 -fsanitize=address,undefined -fno-omit-frame-pointer" ;;
    *) count=$arg ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/schemagen/tests/make_synthetic.py" "$work/schema" "$count"
python3 "$root/tools/schemagen/generate.py" --schema "$work/schema/Synthetic.xsd" \
  --annotations "$work/schema/Synthetic.annotations.json" --vocabulary Synthetic --out "$work/gen"
# A user of the vocabulary pays for reading its header too.
echo '#include "schemas/Synthetic/ZelSchemaSynthetic.h"' > "$work/user.cpp"
cat > "$work/build.ninja" <<NINJA
rule cxx
  command = ${CXX:-c++} $flags -I$root -I$work/gen -c \$in -o \$out
build $work/binding.o: cxx $work/gen/schemas/Synthetic/ZelSchemaSynthetic.cpp
build $work/user.o: cxx $work/user.cpp
NINJA
start=$(date +%s.%N)
ninja -C "$work" -j1 >/dev/null
end=$(date +%s.%N)
lines=$(cat "$work"/gen/schemas/Synthetic/* | wc -l)
printf 'schemagen: %d types, %d generated lines, compiled with -j1 in %.1f s\n' "$count" "$lines" \
  "$(python3 -c "print($end - $start)")"
