#!/bin/sh
# quellmark-bench-web ($1) with a few rows on a database of its own on the test command's line
# server (scripts/postgres): it fills the line and every answer comes back. Skipped without one.
[ -n "${QUELLMARK_TEST_LINE_DSN:-}" ] || exit 77
db="webbench_$$"
psql -X -q -h 127.0.0.1 -p "$QUELLMARK_TEST_PG_PORT" -U bench -d quellmark_line \
  -c "CREATE DATABASE $db" || exit 1
exec "$1" --rows 2000 --line "DSN=$QUELLMARK_TEST_LINE_DSN;Database=$db"
