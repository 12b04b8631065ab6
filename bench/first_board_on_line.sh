#!/bin/bash
# A brand-new bench's first board on a line, against its floor: one bench programs two boards
# (the first after the whole rate search, the second where the first answered), then a bench with
# a folder of its own and no record joins the line and programs one. The boards are simulated and
# paced at RATE (boot loader and firmware), the image BLOCKS blocks; the seconds are the rows'.
#
#   bench/first_board_on_line.sh [RATE] [BLOCKS]
#
# Needs the test command's PostgreSQL (source scripts/postgres; quellmark_pg_start).
set -euo pipefail
rate=${1:-9600}
blocks=${2:-64}
root=$(cd "$(dirname "$0")/.." && pwd)
cli=$root/build/bin/quellmark-cli
sim=$root/build/bin/quellmark-sim
code=$(grep -m1 -o 'QUELLMARK_DEVICE_ID_ACCESS_CODE=[0-9]*' "$root/build/compile_commands.json" |
  cut -d= -f2)
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
database=first_board_$$
pg() { psql -X -q -h 127.0.0.1 -p "$QUELLMARK_TEST_PG_PORT" -U bench "$@"; }
pg -d quellmark_line -c "CREATE DATABASE $database" >/dev/null
line="DSN=${QUELLMARK_TEST_LINE_DSN:-quellmark_line};Database=$database"

board() {  # board NAME: a paced board in its boot loader, a new one after each job
  "$sim" --boot --boot-rate "$rate" --rate "$rate" --pace --new-board-after-ping \
    >"$work/$1.port" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$1.port" ] && break; sleep 0.1; done
  head -n1 "$work/$1.port"
}
folder() {  # folder NAME: a bench's folder on the line
  mkdir -p "$work/$1"
  printf 'BRQ' >"$work/$1/Zkeb.dll"
  head -c $((blocks * 128)) /dev/urandom >"$work/$1/ZK900.zkhw"
  printf '[Quellmark]\nbaudrate=%s\nDeviceId=100\nfun_89=%s\n[Line]\ndsn=%s\n[Bench]\nstation=%s\n' \
    "$rate" "$code" "$line" "$1" >"$work/$1/qmComConfig"
}
seconds() {  # seconds NAME: the folder's rows' seconds, in order
  (cd "$work/$1" && "$cli" records --csv) |
    awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next } { print $c["duration_s"] }'
}

folder first
(cd "$work/first" && "$cli" line init >/dev/null)
port=$(board first)
(cd "$work/first" && "$cli" bench --port "$port" --rounds 2 >/dev/null)
folder new
port=$(board new)
(cd "$work/new" && "$cli" bench --port "$port" --rounds 1 >/dev/null)
# One board's floor: the wire time of its bytes and the job's fixed pauses (as quellmark-bench-line).
floor=$(awk -v r="$rate" -v b="$blocks" 'BEGIN { printf "%.2f", 8 + (3 + 1 + b * 133 + 2 + 11 * 42) * 10 / r }')
mapfile -t first_seconds < <(seconds first)
a1=${first_seconds[0]:-0} a2=${first_seconds[1]:-0}
b1=$(seconds new)
awk -v f="$floor" -v a1="$a1" -v a2="$a2" -v b1="$b1" 'BEGIN {
  printf "floor %.1f s; the line'\''s first bench: its first board %.1f s (%.2f x), its second %.1f s (%.2f x); a brand-new bench'\''s first board %.1f s (%.2f x)\n", f, a1, a1 / f, a2, a2 / f, b1, b1 / f }'
pg -d quellmark_line -c "DROP DATABASE $database" >/dev/null 2>&1 || true
