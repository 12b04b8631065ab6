#!/usr/bin/env bash
# The figures of the line's cost per board (README): quellmark-bench-server against a PostgreSQL
# server of its own (scripts/postgres, with room for 400 connections) directly and through
# PgBouncer in transaction pooling, for each count of benches given (default 8 32 128), with 8
# paced ports each.
#   bench/server_bench.sh BUILD_DIR [BENCHES...]   (ROUNDS=4 PORTS=8 in the environment)
set -euo pipefail
build=${1:?the build folder}
shift
counts=("$@")
[ $# -eq 0 ] && counts=(8 32 128)
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/postgres
. "$here/scripts/postgres"
QUELLMARK_PG_OPTIONS="-c max_connections=400" quellmark_pg_start
trap quellmark_pg_stop EXIT
postmaster=$(head -n1 "$quellmark_pg_dir/data/postmaster.pid")
run() {
  local name=$1 dsn=$2 port=$3 benches=$4
  local db="${name}_${benches}_$$"
  psql -X -q -h 127.0.0.1 -p "$QUELLMARK_TEST_PG_PORT" -U bench -d quellmark_line \
    -c "CREATE DATABASE $db"
  echo "== $name, $benches benches"
  "$build/bin/quellmark-bench-server" --dsn "$dsn" --database "$db" --port "$port" \
    --benches "$benches" --ports "${PORTS:-8}" --rounds "${ROUNDS:-4}" --server-pid "$postmaster" \
    --places "${PLACES:-300000}" | head -n 3
}
for benches in "${counts[@]}"; do
  run direct "$QUELLMARK_TEST_LINE_DSN" "$QUELLMARK_TEST_PG_PORT" "$benches"
  run pooled "$QUELLMARK_TEST_LINE_POOLED_DSN" "$QUELLMARK_TEST_PGBOUNCER_PORT" "$benches"
done
