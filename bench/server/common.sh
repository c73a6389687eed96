# Shared by the server benchmarks: a release build of the server, a scratch folder, and a
# server started on a free loopback port with a signed-in user's token.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD:-$repo/build/release}
server=$build/server/corvane-account-server

build_server() {
  if [ ! -x "$server" ] || [ -n "${REBUILD:-}" ]; then
    CMAKE_CXX_COMPILER_LAUNCHER=ccache cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_SHELL=OFF >/dev/null
    cmake --build "$build" -j4 --target corvane-account-server >/dev/null
  fi
}

work=$(mktemp -d)
# nginx's workers run as another user and must read the served file.
chmod 755 "$work"
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

json_field() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }

# Starts the server with $work/account.db; sets $url.
start_server() {
  "$server" --listen 127.0.0.1:0 --database "$work/account.db" "$@" >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/server.out" ] && break
    sleep 0.1
  done
  url=$(sed -n 's/^listening on //p' "$work/server.out")
  [ -n "$url" ] || { echo "the server did not start" >&2; cat "$work/server.log" >&2; exit 1; }
}

# A token for EMAIL: a device sign-in whose browser confirmation is written straight into the
# database, which stands in for a person on the device page.
sign_in() {
  local email=$1 started user_code device_code
  "$server" user add "$email" --all --database "$work/account.db" >/dev/null
  started=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"label":"bench"}' "$url/api/device/start")
  user_code=$(echo "$started" | json_field user_code | tr -d -)
  device_code=$(echo "$started" | json_field device_code)
  sqlite3 "$work/account.db" "UPDATE device_authorizations SET state = 'approved',
    user_id = (SELECT id FROM users WHERE email = '$email') WHERE user_code = '$user_code'"
  curl -s -X POST -H 'Content-Type: application/json' -d "{\"device_code\":\"$device_code\"}" "$url/api/device/poll" |
    json_field token
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
