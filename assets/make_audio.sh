#!/usr/bin/env bash
# Makes the player's default music, assets/audio.mp3: an original 130-second
# track at 120 BPM, the chords C - Am - F - G (two seconds each) with a kick
# drum on every beat. sox -R makes every run give the same file.
#   usage: assets/make_audio.sh [output.mp3] [seconds]
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/audio.mp3}")
seconds=${2:-130}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

chord() {  # name, then the four notes
  local name=$1; shift
  sox -R -n -r 44100 -c 1 "$name.wav" synth 2 pl "$1" pl "$2" pl "$3" pl "$4" \
      remix - fade 0.01 2 0.05 gain -12
}
chord c  C3 E3 G3 C4
chord am A2 E3 A3 C4
chord f  F2 C3 F3 A3
chord g  G2 D3 G3 B3
sox -R c.wav am.wav f.wav g.wav loop8.wav
repeats=$(( (seconds + 7) / 8 ))
sox -R loop8.wav chords.wav repeat "$((repeats - 1))" trim 0 "$seconds"

# One beat: a falling sine thump, then silence up to half a second.
sox -R -n -r 44100 -c 1 kick1.wav synth 0.15 sine 150:45 fade q 0.002 0.15 0.13 pad 0 0.35
sox -R kick1.wav kick.wav repeat "$((seconds * 2 - 1))"

sox -R -m chords.wav kick.wav -b 16 -c 2 music.wav norm -1
lame --quiet -b 128 -m j --resample 44.1 music.wav "$out"
