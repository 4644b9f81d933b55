#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for a bounded time, all at once.
# FUZZ_SECONDS sets the time per target (default 30). New inputs go to a scratch folder, so
# the committed seed corpora stay as they are. Any crash, leak or sanitizer report fails.
# Each target's own flags come from fuzz/options/<target>.options (one per line, "#" starts a
# comment): above all its -max_len, since libFuzzer's default of 4,096 bytes reaches none of
# the limits that matter. A target without one fails the run, and so does a seed longer than
# it or a missing seed at a limit (fuzz/make_limit_seeds.py).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ ! -f "fuzz/options/$name.options" ]; then
    echo "fuzz: $name has no fuzz/options/$name.options (it needs at least its -max_len)"
    exit 1
  fi
done

# The flags of target $1, one a line.
options_of() { sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "fuzz/options/$1.options"; }

# Seeds at and just past each limit a target guards, none longer than its -max_len.
/usr/bin/python3 fuzz/make_limit_seeds.py --check

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Those at the limits of 1 MiB are made here rather than kept, and each runs once: among the
# seeds, every mutation of them would cost as much as a hundred smaller runs.
/usr/bin/python3 fuzz/make_limit_seeds.py --large "$scratch/large"
for folder in "$scratch/large"/*; do
  name=$(basename "$folder")
  mapfile -t options < <(options_of "$name")
  if ! "build/fuzz/fuzz/$name" "${options[@]}" -rss_limit_mb=2048 "$folder"/* \
    >"$scratch/$name.large.log" 2>&1; then
    echo "fuzz: $name FAILED at a limit of 1 MiB"
    tail -n 60 "$scratch/$name.large.log"
    exit 1
  fi
  echo "fuzz: $name ran its seeds at the limit of 1 MiB"
done

pids=()
for target in "${targets[@]}"; do
  name=$(basename "$target")
  mkdir -p "$scratch/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  mapfile -t options < <(options_of "$name")
  "$target" "${options[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix="$scratch/$name/" "$scratch/$name" "${seeds[@]}" \
    >"$scratch/$name.log" 2>&1 &
  pids+=("$!:$name")
done

failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  name=${entry#*:}
  if wait "$pid"; then
    echo "fuzz: $name ran ${seconds}s without a finding"
  else
    failed=1
    echo "fuzz: $name FAILED"
    tail -n 60 "$scratch/$name.log"
    for crash in "$scratch/$name"/crash-* "$scratch/$name"/leak-* "$scratch/$name"/timeout-* \
                 "$scratch/$name"/oom-*; do
      echo "input ($crash):"
      base64 "$crash" | head -n 20
    done
  fi
done
exit "$failed"
