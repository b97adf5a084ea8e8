#!/usr/bin/env bash
# Generates a synthetic vocabulary of N types (default 200) and times compiling its binding on one
# core with the project's flags (RelWithDebInfo; pass --sanitize for the checked build's flags).
# Prints the seconds taken; the budget is 30 s for 200 types. --vocabulary=<Name> times one of the
# tree's vocabularies instead (its generated binding and one user of its header, not its
# hand-written sources).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=200
vocabulary=
flags="-O2 -g -DNDEBUG -Wall -Wextra -fno-strict-aliasing -std=c++20"
for arg in "$@"; do
  case $arg in
    --sanitize) flags="$flags -DZEL_ENABLE_ASSERTS=1 -fsanitize=address,undefined -fno-omit-frame-pointer" ;;
    --vocabulary=*) vocabulary=${arg#--vocabulary=} ;;
    *) count=$arg ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

name=${vocabulary:-Synthetic}
if [ -n "$vocabulary" ]; then
  dir="$root/schemas/$vocabulary"
  annotations=()
  [ -f "$dir/$vocabulary.annotations.json" ] && annotations=(--annotations "$dir/$vocabulary.annotations.json")
  python3 "$root/tools/schemagen/generate.py" --schema "$dir/$vocabulary.xsd" "${annotations[@]}" \
    --vocabulary "$vocabulary" --out "$work/gen"
  count=$(grep -c '<xs:complexType name=' "$dir/$vocabulary.xsd")
else
  python3 "$root/tools/schemagen/tests/make_synthetic.py" "$work/schema" "$count"
  python3 "$root/tools/schemagen/generate.py" --schema "$work/schema/Synthetic.xsd" \
    --annotations "$work/schema/Synthetic.annotations.json" --vocabulary Synthetic --out "$work/gen"
fi
# A user of the vocabulary pays for reading its header too.
echo "#include \"schemas/$name/ZelSchema$name.h\"" > "$work/user.cpp"
cat > "$work/build.ninja" <<NINJA
rule cxx
  command = ${CXX:-c++} $flags -I$root -I$work/gen -c \$in -o \$out
build $work/binding.o: cxx $work/gen/schemas/$name/ZelSchema$name.cpp
build $work/user.o: cxx $work/user.cpp
NINJA
start=$(date +%s.%N)
ninja -C "$work" -j1 >/dev/null
end=$(date +%s.%N)
lines=$(cat "$work"/gen/schemas/$name/* | wc -l)
printf '%s: %d types, %d generated lines, compiled with -j1 in %.1f s\n' "$name" "$count" "$lines" \
  "$(python3 -c "print($end - $start)")"
