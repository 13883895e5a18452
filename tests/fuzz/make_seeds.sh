#!/usr/bin/env bash
# Makes the seed corpus of every fuzz target in tests/fuzz/seeds from the
# project's own files: frames cut from assets/audio.mp3, the command lines and
# studio script lines that the README shows, the page addresses of the web
# tests, and a texture cache file written by the cache's writer.
#   usage: tests/fuzz/make_seeds.sh BUILD   (an ordinary build, for the writer)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: $0 BUILD}" && pwd)
seeds=$here/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{mp3_frames,mp3_decoder,texture_cache,studio_script,timeline_source,capture_options,bench_options,web_query}

# A few frames each: the start (the encoder's info frame and the first audio
# frames), the middle (cut inside a frame), the end (the last frames).
audio=$root/assets/audio.mp3
for target in mp3_frames mp3_decoder; do
  head -c 2100 "$audio" >"$seeds/$target/start.mp3"
  dd if="$audio" of="$seeds/$target/middle.mp3" bs=1 skip=1000000 count=1700 status=none
  tail -c 1300 "$audio" >"$seeds/$target/end.mp3"
done

# Command lines as the README gives them, one argument per zero-ended piece.
n=0
grep -E '^ +build/capture ' "$root/README.md" | sed 's/ *#.*//; s/^ *build\/capture //' |
  while read -r line; do
    n=$((n + 1))
    printf '%s\0' $line >"$seeds/capture_options/readme-$n"
  done
grep -E '^ +(LP_NUM_THREADS=[0-9]+ )?build/bench ' "$root/README.md" | grep -v '\[' |
  sed 's/ *[#>].*//; s/^.*build\/bench //' |
  while read -r line; do
    n=$((n + 1))
    printf '%s\0' $line >"$seeds/bench_options/readme-$n"
  done
printf '%s\0' --size 320x180 --capture-frames 20 --audio assets/audio.mp3 >"$seeds/bench_options/capture"

# The script lines of the README's examples, as one script.
sed -n '/^## For demo authors/,/^## Layout/p' "$root/README.md" |
  grep -E '^    (seek|select|attachment|wait|dump|key|print|play|pause|keys|setkey|setkeytime|settangents|addkey|delkey|undo|redo|grid|compare|mode|screenshot|editor|redraw|save)\b' |
  sed 's/^    //; s/ *#.*//' >"$seeds/studio_script/readme"
# The README's examples in running text, such as `seek 36`.
grep -oE '`(seek|redraw|screenshot|select|attachment|wait|key|show|compare|dump|dumpview|print|timings|count|difference|reload|layout|quit)( [a-z0-9./]+)?`' \
  "$root/README.md" | tr -d '`' | sort -u >"$seeds/studio_script/readme-text"
printf '# a comment\n\nseek 30.5\nwait 2\nkey PageDown\n' >"$seeds/studio_script/short"

# The timeline source as the studio writes it, whole and cut short in a curve's
# keys; and a round trip of the compiled-in timeline unchanged (a first byte 0).
timeline=$root/content/timeline_data.cpp
cp "$timeline" "$seeds/timeline_source/shipped"
head -n 120 "$timeline" >"$seeds/timeline_source/cut"
printf '\000' >"$seeds/timeline_source/round-trip"

# The page's addresses in the web tests: at= then size=.
grep -oE 'at=[0-9a-z.]+&size=[0-9x]+' "$root/tests/web/web_page_test.cpp" | sort -u |
  while IFS='&' read -r at size; do
    n=$((n + 1))
    printf '%s\0%s' "${at#at=}" "${size#size=}" >"$seeds/web_query/test-$n"
  done

"$build/tests/fuzz/fuzz_texture_cache_seed" "$seeds/texture_cache/written"
# The other mode: two images of random pixels written, changed in one byte.
printf '\001\002\002\002\001\001\000\000\200\077\000\000\000\100\010key text\001\040\000\377\001' \
  >"$seeds/texture_cache/changed"
for target in "$seeds"/*; do
  echo "$(basename "$target"): $(ls "$target" | wc -l) seeds"
done
