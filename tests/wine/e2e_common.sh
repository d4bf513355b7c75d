# The harness that the end-to-end tests of the Windows program share,
# sourced by them: a display of the test's own with openbox, a Wine session
# that ends with the test, the simulated counter on COM1, the program under
# tests/wine/run, and waits with a bound.
#
# The test sets, before it calls these: hostbin (a Linux build's bin/ with
# velm-sim, pty_peer, modem_lines.so), winehome (the Wine home of the test's
# own, see tests/wine/run), counter_log (the log the program writes).

e2e_here=$(dirname "${BASH_SOURCE[0]}")

# Runs the test again on an X display of its own, unless it runs on one.
on_own_display() {
  if [ -z "${E2E_DISPLAY:-}" ]; then
    exec env E2E_DISPLAY=1 xvfb-run -a -s '-screen 0 1680x1050x24' "$0" "$@"
  fi
}

# A Wine session keeps the display it began on: the test's own begins on
# its display, and ends with the test.
end_wine_session() { WINEPREFIX=$winehome/prefix /usr/lib/wine/wineserver64 -k 2>/dev/null || true; }

# The work folder of the test, removed at its end with what it started.
begin_test() {
  end_wine_session
  work=$(mktemp -d)
  pids=()
  trap end_test EXIT
}
end_test() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  end_wine_session
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/sim.log" ] && tail -n 5 "$work/sim.log" >&2
  exit 1
}

# Polls a condition every 0.2 s for up to $1 seconds.
wait_for() {
  local limit=$(($1 * 5))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

records() { echo $(($(stat -c %s "$counter_log" 2>/dev/null || echo 0) / 16)); }
at_least() { [ "$(records)" -ge "$1" ]; }
titled() { xdotool search --name "$1" >/dev/null 2>&1; }
running() { kill -0 "$velm" 2>/dev/null; }
# The screen as the user sees it, saved as PNG $1: each window drawn from
# its own contents over the root's, bottom to top. On Xvfb the root's
# picture shows some of Wine's windows (message boxes) black.
screenshot() {
  local layers=() w at
  xwd -root -silent >"$work/root.xwd"
  for w in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/^[^#]*#//; s/,/ /g'); do
    at=$(xwininfo -id "$w" 2>/dev/null | awk '/Absolute upper-left X/ { x = $4 }
      /Absolute upper-left Y/ { y = $4 } /Map State: IsViewable/ { print "+" x "+" y }')
    [ -n "$at" ] && xwd -id "$w" -silent >"$work/window.xwd" 2>/dev/null || continue
    convert "xwd:$work/window.xwd" "png:$work/window-$w.png"
    layers+=("$work/window-$w.png" -geometry "$at" -composite)
  done
  convert "xwd:$work/root.xwd" "${layers[@]}" "png:$1"
  rm -f "$work"/window*
}

# Settings in file $1: main window at 450,40 800x520, the counter data window
# beside it, COM1, page "Chart", 5 pixels per reading, full scale 30 th/cm3;
# Ion+, Ion-, +/-, horizontal grid, counter source and text shown; both tool
# windows open.
write_settings() {
  perl -e 'print pack("l<16 C4", 450, 40, 520, 800, 1260, 40, 300, 400, 9, 1, 1,
    -4, 10000, 791, 99, 2 + 4 + 8 + 32 + 64 + 256, 1, 1, 0, 0)' >"$1"
}

start_window_manager() {
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || fail "no window manager"
}

# The simulated counter on COM1 of the test's Wine home; $sim is its pid.
start_counter() {
  mkdir -p "$winehome/ports"
  "$hostbin/velm-sim" --dir "$winehome" --port 1 --print >"$work/sim.log" 2>&1 &
  sim=$!
  pids+=("$sim")
  wait_for 10 test -e "$winehome/ports/COM1" || fail "no simulated counter on COM1"
}

# Runs a Windows program of the test under Wine, its windows framed by the
# window manager: tests/wine/run with the test's home.
wine_run() {
  "$e2e_here/run" --home "$winehome" --host-bin "$hostbin" --window-manager "$@"
}

# Starts the program $1 (a Linux path to velm.exe); $velm is its pid.
start_velm() {
  wine_run "$1" >"$work/velm.log" 2>&1 &
  velm=$!
  pids+=("$velm")
  wait_for 30 titled "Velmora 7K chart" || fail "no main window"
}

# Closes the program's main window: it ends with exit status 0.
close_velm() {
  wmctrl -c "Velmora 7K chart"
  wait_for 20 eval '! running' || fail "the program did not end"
  local rc=0
  wait "$velm" || rc=$?
  [ "$rc" -eq 0 ] || fail "exit status $rc"
}

# A Mosquitto of the test's own on a free port of the loopback, as users run
# it: TLS with a CA and a certificate for localhost signed by it, a password
# file with the users lab1 ("secret one") and central ("secret two"), no
# anonymous clients, persistence. make_broker sets $port; $broker is its pid.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
make_broker() {
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -days 30 -subj /CN=velm-test-ca -keyout "$work/ca.key" \
    -out "$work/ca.crt" 2>/dev/null
  openssl req "${ec[@]}" -subj /CN=localhost -keyout "$work/server.key" -out "$work/server.csr" \
    2>/dev/null
  echo "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$work/san.ext"
  openssl x509 -req -days 30 -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
    -CAcreateserial -extfile "$work/san.ext" -out "$work/server.crt" 2>/dev/null
  mosquitto_passwd -c -b "$work/passwd" lab1 'secret one'
  mosquitto_passwd -b "$work/passwd" central 'secret two'
  port=$(free_port)
  cat >"$work/mosquitto.conf" <<EOF
user $(id -un)
allow_anonymous false
password_file $work/passwd
persistence true
persistence_location $work/
listener $port 127.0.0.1
cafile $work/ca.crt
certfile $work/server.crt
keyfile $work/server.key
EOF
}
start_broker() {
  /usr/sbin/mosquitto -c "$work/mosquitto.conf" >>"$work/mosquitto.log" 2>&1 &
  broker=$!
  wait_for 10 listening || fail "Mosquitto does not listen on $port"
}
stop_broker() {
  [ -n "${broker:-}" ] || return 0
  kill "$broker" 2>/dev/null || true
  wait "$broker" 2>/dev/null || true
  broker=
}
