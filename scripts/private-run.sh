# What scripts/run does around its build, in functions that the end-to-end test of a first run calls too: the
# stand-in service and its update server, and the program run with a private profile. Sourced, not run.

stand_ins=()
stop_stand_ins() { ((${#stand_ins[@]})) && kill "${stand_ins[@]}" 2>/dev/null || true; }

# Starts a stand-in with these options; it says which port it listens on, and that goes to $port.
start_stand_in() {
  local out
  exec {out}< <(exec /usr/bin/python3 tests/service/stand_in.py "$@")
  stand_ins+=($!)
  if ! read -r -t 30 port <&"$out" || [[ ! "$port" =~ ^[0-9]+$ ]]; then
    echo "The stand-in service did not start." >&2
    exit 1
  fi
}

# start_stand_ins FOLDER TLS [SERVICE_PORT UPDATES_PORT]
# Starts the stand-in service and, over TLS with the certificate of the test authority in TLS, a second one whose
# update manifest names the version being built, so it answers that the program is up to date; on free loopback
# ports unless given. Their logs go to FOLDER; $service and $updates are the addresses the program is built
# with. They stop when the shell ends.
start_stand_ins() {
  local folder=$1 tls=$2
  trap stop_stand_ins EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  start_stand_in --log "$folder/stand-in.log" --port "${3:-0}"
  service="http://127.0.0.1:$port/"
  mkdir -p "$folder/updates"
  /usr/bin/python3 -c '
import json, sys
version = json.load(open("context/app.json"))["version"]
json.dump({"version": version, "platforms": {}}, open(sys.argv[1], "w"))' "$folder/updates/latest.json"
  start_stand_in --log "$folder/updates.log" --port "${4:-0}" --cert "$tls/server.pem" --key "$tls/server.key" \
    --updates "$folder/updates"
  updates="https://127.0.0.1:$port/desktop/updates/latest.json"
}

# run_with_private_profile FOLDER PROGRAM
# Runs PROGRAM in this desktop session with a private profile under FOLDER/profile/ (its own XDG config, data,
# cache and runtime folders), so it neither writes a start-at-sign-in entry into the user's session nor hands over to an
# installed Varno that is running; its exit code is the function's.
run_with_private_profile() {
  local folder=$1 program=$2
  (
    # The session's sockets that are found through the runtime folder keep being found after it changes.
    runtime=${XDG_RUNTIME_DIR:-}
    if [[ -n "$runtime" ]]; then
      [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* ]] && export WAYLAND_DISPLAY="$runtime/$WAYLAND_DISPLAY"
      [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && -S "$runtime/bus" ]] &&
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
      [[ -z "${PULSE_SERVER:-}" && -S "$runtime/pulse/native" ]] && export PULSE_SERVER="unix:$runtime/pulse/native"
    fi
    profile="$folder/profile"
    mkdir -p "$profile/config" "$profile/data" "$profile/cache"
    mkdir -p -m 0700 "$profile/runtime"
    chmod 0700 "$profile/runtime"
    # The web engine keeps its cache under the cache folder.
    export XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" \
      XDG_RUNTIME_DIR="$profile/runtime"
    echo "The program's settings and data are in $profile (remove it for a first run)."
    exec "$program"
  )
}
