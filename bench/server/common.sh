# Shared by the server benchmarks: a release build of the server, a scratch folder, a server
# started on a free loopback port with a signed-in user's token, a throw-away PostgreSQL
# cluster, and the `row` lines of the common benchmark table.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD:-$repo/build/release}
server=$build/server/corvane-account-server

build_server() {
  if [ ! -x "$server" ] || [ -n "${REBUILD:-}" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_SHELL=OFF >/dev/null
    cmake --build "$build" -j4 --target corvane-account-server >/dev/null
  fi
}

work=$(mktemp -d)
# nginx's workers run as another user and must read the served file.
chmod 755 "$work"
# The database the server keeps: a SQLite file, or a PostgreSQL address from start_postgresql.
database=$work/account.db
server_pid=
pgdir=
cleanup() {
  stop_server
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  # The cluster's folder lies apart from $work: under root the cluster runs as "nobody".
  [ -n "$pgdir" ] && { "$repo/scripts/postgresql-cluster" stop "$pgdir" 2>/dev/null || true; rm -rf "$pgdir"; }
  rm -rf "$work"
}
trap cleanup EXIT

json_field() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }

# A throw-away cluster with PostgreSQL's own durability, as a real one would run; sets
# $postgresql to its address.
start_postgresql() {
  pgdir=$(mktemp -d)
  postgresql=$("$repo/scripts/postgresql-cluster" start "$pgdir" --durable)
}

# Starts the server on $database; sets $url.
start_server() {
  : >"$work/server.out"
  "$server" --listen 127.0.0.1:0 --database "$database" "$@" >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/server.out" ] && break
    sleep 0.1
  done
  url=$(sed -n 's/^listening on //p' "$work/server.out")
  [ -n "$url" ] || { echo "the server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
}

stop_server() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  server_pid=
}

# Runs one SQL statement on $database.
database_statement() {
  case $database in
  postgres://* | postgresql://*) psql -q -v ON_ERROR_STOP=1 "$database" -c "$1" >/dev/null ;;
  *) sqlite3 "$database" "$1" ;;
  esac
}

# A token for EMAIL: a device sign-in whose browser confirmation is written straight into the
# database, which stands in for a person on the device page.
sign_in() {
  local email=$1 started user_code device_code
  "$server" user add "$email" --all --database "$database" >/dev/null
  started=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"label":"bench"}' "$url/api/device/start")
  user_code=$(echo "$started" | json_field user_code | tr -d -)
  device_code=$(echo "$started" | json_field device_code)
  database_statement "UPDATE device_authorizations SET state = 'approved',
    user_id = (SELECT id FROM users WHERE email = '$email') WHERE user_code = '$user_code'"
  curl -s -X POST -H 'Content-Type: application/json' -d "{\"device_code\":\"$device_code\"}" "$url/api/device/poll" |
    json_field token
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# One line of the common benchmark table, printed after everything else:
# row_line MEASURE OURS REFERENCE RATIO GOAL COMMAND
row_line() { printf 'row\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@"; }
