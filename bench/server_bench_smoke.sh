#!/bin/sh
# quellmark-bench-server ($1) small, through the test command's PgBouncer (scripts/postgres) on a
# database of its own: two benches of two boards, and takes timed in an order of 300,000 places.
# Skipped without the server.
[ -n "${QUELLMARK_TEST_LINE_POOLED_DSN:-}" ] || exit 77
db="serverbench_$$"
psql -X -q -h 127.0.0.1 -p "$QUELLMARK_TEST_PG_PORT" -U bench -d quellmark_line \
  -c "CREATE DATABASE $db" || exit 1
exec "$1" --dsn "$QUELLMARK_TEST_LINE_POOLED_DSN" --database "$db" \
  --port "$QUELLMARK_TEST_PGBOUNCER_PORT" --benches 2 --ports 2 --rounds 1 --blocks 4 \
  --rate 115200 --places 300000
