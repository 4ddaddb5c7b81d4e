#!/usr/bin/env bash
# The demo: installs what is missing, builds, and shows the road of one launch on a sandbox
# machine. By default the machine is fresh: the demo makes Fenwix's package with
# velqo-package-maker, shares it from a local swarm (opentracker and velqo-seeder on 127.0.0.1,
# the seeder held to a slow rate so that the progress can be watched), starts the substitute game
# server, installs the launcher and "clicks" the play link; the launcher downloads the package by
# BitTorrent, unpacks it, runs the DirectX step, records the version and starts the game. With
# --installed the machine has Fenwix installed already and the launcher starts it at once.
# With a display the player watches and closes the game; without one the demo runs on its own
# Xvfb, takes screenshots, closes the game after a few seconds and reports.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/demo.sh [options]

  --installed     Fenwix is installed already: the launcher starts it at once (no download)
  --rate KIB      fresh machine: the swarm's upload rate in KiB/s (default 192: about 15 s)
  --build DIR     build folder (default: build/)
  --no-setup      do not run scripts/setup.sh (everything is installed already)
  --no-build      do not run scripts/build.sh (the build folder is built already)
  --headless      run on a private Xvfb even when DISPLAY is set
  --seconds N     without a display: how long the game runs before the demo closes it (default 4)
  -h, --help      this text

Everything the demo makes is in out/demo/ (made afresh on every run).
USAGE
}

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
setup=1
compile=1
headless=0
seconds=4
installed=0
rate=192
[ -n "${DISPLAY:-}" ] || headless=1
while (($#)); do
  case "$1" in
    --installed) installed=1; shift ;;
    --rate) [ $# -ge 2 ] || { usage >&2; exit 2; }; rate="$2"; shift 2 ;;
    --build) [ $# -ge 2 ] || { usage >&2; exit 2; }; build="$(realpath -m "$2")"; shift 2 ;;
    --no-setup) setup=0; shift ;;
    --no-build) compile=0; shift ;;
    --headless) headless=1; shift ;;
    --seconds) [ $# -ge 2 ] || { usage >&2; exit 2; }; seconds="$2"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "demo: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $rate =~ ^[1-9][0-9]{0,6}$ ]] || { echo "demo: --rate takes a whole number of KiB/s" >&2; exit 2; }

say() { printf '\n== %s\n' "$*"; }
die() { echo "demo: $*" >&2; exit 1; }

if ((setup)); then say "Installing what is missing"; "$root/scripts/setup.sh"; fi
if ((compile)); then say "Building in $build"; "$root/scripts/build.sh" "$build"; fi

launcher_build="$build/bin/launcher.exe"
installer="$build/bin/velqo-install"
reg="$build/tools/velqo-reg/velqo-reg"
server_binary="$build/tools/game-server/velqo-game-server"
sample_game="$build/tools/sample-game/fenwix-sample-game"
package_maker="$build/tools/package-maker/velqo-package-maker"
make_torrent="$build/bin/velqo-make-torrent"
seeder="$build/bin/velqo-seeder"
needed=("$launcher_build" "$installer" "$reg" "$server_binary" "$sample_game")
((installed)) || needed+=("$package_maker" "$make_torrent" "$seeder")
for f in "${needed[@]}"; do
  [ -x "$f" ] || die "missing $f (build first: scripts/build.sh)"
done

version=2010060101
session=demo-session
out="$root/out/demo"
home="$out/home"
log_file="$home/ProgramData/Velqo/Launcher/launcher.log"
automation="$out/automation.jsonl"
game_folder="$home/Program Files/Velqo/fenwix/$version"

server_pid=""
launcher_pid=""
xvfb_pid=""
tracker_pid=""
seeder_pid=""
cleanup() {
  # Everything the demo started, by process id.
  for pid in "$launcher_pid" "$seeder_pid" "$tracker_pid" "$server_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A small Python helper for what bash cannot do well (ports, JSON, info-hashes).
helper() { VELQO_DEMO_ROOT="$root" PYTHONDONTWRITEBYTECODE=1 python3 -c "
import json, os, socket, sys
sys.path.insert(0, os.path.join(os.environ['VELQO_DEMO_ROOT'], 'tests', 'e2e'))
$1" "${@:2}"; }

say "Making the sandbox machine $home"
rm -rf "$out"
mkdir -p "$home" "$out/server/static/download/launcher" "$out/server/torrents"
size=1048576
if ((installed)); then
  # --- Fenwix installed and recorded ---
  mkdir -p "$game_folder"
  install -m 0755 "$sample_game" "$game_folder/fenwix.exe"
  VELQO_HOME="$home" "$reg" add "HKCR\\Velqo\\Applications\\fenwix\\$version" /ve /d downloaded /f >/dev/null
  echo "Fenwix $version installed in $game_folder and recorded"
  headline="Version $version is installed."
  subline="The game starts in a moment &mdash; have fun!"
else
  echo "A fresh machine: Fenwix is not installed"
  # --- the version folder as the game's makers have it, and its package ---
  say "Making Fenwix $version's package with velqo-package-maker"
  source_folder="$out/source/$version"
  mkdir -p "$source_folder/directx"
  install -m 0755 "$sample_game" "$source_folder/fenwix.exe"
  # The DirectX web setup of the sample package: records where it ran.
  printf '#!/bin/sh\n# The sample DirectX web setup: records that it ran, and where.\npwd > %q\n' "$out/directx.txt" \
    >"$source_folder/directx/dxwebsetup.exe"
  chmod 0755 "$source_folder/directx/dxwebsetup.exe"
  # Game data that does not compress, so that the download lasts a while at the swarm's rate.
  head -c 2621440 /dev/urandom >"$source_folder/data.pak"
  tracker_port="$(helper 's = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  announce="http://127.0.0.1:$tracker_port/announce"
  VELQO_MAKE_TORRENT="$make_torrent" "$package_maker" full --source "$source_folder" --version "$version" \
    --output "$out/packages" --announce "$announce" >/dev/null
  torrent="$out/packages/$version.torrent"
  [ -f "$torrent" ] || die "the package maker made no torrent"
  cp "$torrent" "$out/server/torrents/$version.torrent"
  size="$(du -sb "$out/packages/$version" | cut -f1)"
  ls -l "$out/packages/$version"
  echo "Torrent $torrent announcing to $announce"

  # --- the swarm: opentracker (whitelist of the demo's torrent) and velqo-seeder ---
  say "Starting the swarm: tracker and seeder (upload held to $rate KiB/s)"
  tracker_dir="$out/tracker"
  mkdir -p "$tracker_dir"
  helper 'from install_e2e import info_hash; print(info_hash(sys.argv[1]))' "$torrent" >"$tracker_dir/whitelist.txt"
  echo "access.whitelist /whitelist.txt" >"$out/opentracker.conf"
  # opentracker chroots into its folder and runs as nobody: the folder must be readable by all.
  chmod 0755 "$out" "$tracker_dir"
  chmod 0644 "$tracker_dir/whitelist.txt" "$out/opentracker.conf"
  tracker_up() { helper 's = socket.socket(); sys.exit(s.connect_ex(("127.0.0.1", int(sys.argv[1]))))' "$tracker_port"; }
  if [ -x /usr/bin/opentracker ]; then
    /usr/bin/opentracker -i 127.0.0.1 -p "$tracker_port" -P "$tracker_port" -f "$out/opentracker.conf" \
      -d "$tracker_dir" >"$out/opentracker.log" 2>&1 &
    tracker_pid=$!
    for _ in $(seq 50); do tracker_up && break; kill -0 "$tracker_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if ! tracker_up; then
    # opentracker cannot run here (not installed, or not allowed to change root): a small
    # announce endpoint of the tests takes its place.
    [ -n "$tracker_pid" ] && kill -TERM "$tracker_pid" 2>/dev/null || true
    helper '
import http.server
from install_e2e import announce_handler
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), announce_handler)
server.peers = {}
server.serve_forever()' "$tracker_port" >"$out/tracker.log" 2>&1 &
    tracker_pid=$!
    for _ in $(seq 50); do tracker_up && break; sleep 0.1; done
    tracker_up || die "no tracker could listen on $announce"
    echo "opentracker could not run here; a small announce endpoint stands in"
  fi
  echo "Tracker on $announce (pid $tracker_pid)"
  "$seeder" --port-file "$out/seeder.port" --upload-limit "$((rate * 1024))" "$torrent" "$out/packages" \
    >"$out/seeder.log" 2>&1 &
  seeder_pid=$!
  for _ in $(seq 200); do [ -s "$out/seeder.port" ] && break; kill -0 "$seeder_pid" 2>/dev/null || break; sleep 0.1; done
  [ -s "$out/seeder.port" ] || die "the seeder did not start: $(cat "$out/seeder.log")"
  echo "Seeder on 127.0.0.1:$(cat "$out/seeder.port") (pid $seeder_pid)"
  headline="Fenwix $version is on its way."
  subline="The launcher downloads the game by BitTorrent (see the status bar below),<br>installs it and starts it &mdash; have fun!"
fi

# --- the substitute game server: its catalogue and the launcher page ---
cat >"$out/catalogue.json" <<EOF
{"applications": {
  "Fenwix": {"version": $version, "torrent_url": "{https}/torrents/$version.torrent",
             "executable": "fenwix.exe", "size": $size},
  "Launcher": {"version": 143, "torrent_url": "{https}/launcher/launcher_update_143.torrent",
               "executable": "launcher.exe", "size": 1048576}}}
EOF
cat >"$out/server/static/download/launcher/Launcher_interface.php" <<EOF
<html><head><title>Fenwix</title></head>
<body bgcolor="#1b2238" text="#e8ecf5" link="#f2a03c" vlink="#f2a03c" leftmargin="0" topmargin="0">
<table width="100%" cellpadding="18" cellspacing="0" border="0">
<tr><td align="center" valign="middle" height="96" bgcolor="#3b1f5c">
<font size="7" color="#f28c28"><b>FENWIX</b></font><br>
<font size="3" color="#d8c8f0">the launcher of the game</font>
</td></tr>
<tr><td align="center" valign="middle" height="214" bgcolor="#1b2238">
<font size="5">$headline</font><br><br>
<font size="4">$subline</font><br><br>
<font size="3" color="#aab4d0">Fenwix runs with your session from the web site.<br>
The launcher waits in the background until the game ends.</font><br><br>
</td></tr>
<tr><td align="center" valign="middle" height="85" bgcolor="#26304d"><br>
<font size="4"><a href="#about">About the launcher</a> &nbsp;&middot;&nbsp; <a href="#exit">Exit</a></font><br><br>
</td></tr>
</table>
</body></html>
EOF
say "Starting the substitute game server"
"$server_binary" --catalogue "$out/catalogue.json" --port-file "$out/ports.json" --root "$out/server" \
  --ca-out "$out/ca.pem" --request-log "$out/requests.log" >"$out/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$out/ports.json" ] && break; sleep 0.1; done
[ -s "$out/ports.json" ] || die "the game server did not start: $(cat "$out/server.out")"
port_of() { helper 'print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$out/ports.json" "$1"; }
https_port="$(port_of https_port)"
http_port="$(port_of http_port)"
echo "HTTPS on 127.0.0.1:$https_port, launcher page on http://127.0.0.1:$http_port/ (pid $server_pid)"

say "Installing the launcher"
"$installer" --home "$home" --reg "$reg"
launcher="$home/Program Files/Velqo/Launcher/launcher.exe"

url="velqo://fenwix/$session/127.0.0.1:$https_port/"
export VELQO_HOME="$home"
export VELQO_CA_FILE="$out/ca.pem"
export VELQO_SERVER_HOSTS=127.0.0.1
export VELQO_PAGE_URL="http://127.0.0.1:$http_port/static/download/launcher/Launcher_interface.php"
export VELQO_SAMPLE_GAME_WINDOW=1
export VELQO_SAMPLE_GAME_RECORD="$out/game.json"
# BitTorrent on 127.0.0.1 only, on eleven free ports.
export VELQO_TORRENT_LOCAL=1
VELQO_TORRENT_PORT_BASE="$(helper 'from install_e2e import free_port_range; print(free_port_range(11))')"
export VELQO_TORRENT_PORT_BASE

game_ended() { [ -f "$log_file" ] && grep -q "Finished with Exit Code" "$log_file"; }
launcher_running() { kill -0 "$launcher_pid" 2>/dev/null; }

if ((headless)); then
  say "No display: starting a private Xvfb"
  # Xvfb picks a free display and writes its number to file descriptor 3.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display.txt" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 150); do grep -q '^[0-9]' "$out/display.txt" 2>/dev/null && break; sleep 0.1; done
  display_number="$(head -n 1 "$out/display.txt" 2>/dev/null | tr -dc 0-9)"
  [ -n "$display_number" ] || die "Xvfb did not start"
  export DISPLAY=":$display_number"
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  # Nobody can answer a box here: the automation channel records them instead (and answers
  # "Start when downloaded?" with its default, yes).
  export VELQO_AUTOMATION="$automation" VELQO_AUTOMATION_UNANSWERED=default
  echo "Xvfb on $DISPLAY (pid $xvfb_pid)"
fi

say "Clicking the play link: $url"
started_at=$SECONDS
"$launcher" "$url" >"$out/launcher.out" 2>&1 &
launcher_pid=$!

find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
wait_window() {
  local name="$1" tenths="${2:-150}" id=""
  for _ in $(seq "$tenths"); do
    id="$(find_window "$name")"
    [ -n "$id" ] && { echo "$id"; return 0; }
    launcher_running || return 1
    sleep 0.1
  done
  return 1
}
# The status bar's texts as the automation channel records them (headless only).
last_status() {
  helper '
last = {}
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r.get("event") == "status":
        last[r["field"]] = r["text"]
print(last.get(int(sys.argv[2]), "").strip())' "$automation" "$1" 2>/dev/null || true
}

if ((headless)); then
  explain() {
    echo "demo: $1" >&2
    [ -f "$log_file" ] && sed -e 's/\r$//' "$log_file" >&2
    [ -f "$automation" ] && grep -E '"message_box"|"dialog"|"wx_log"' "$automation" >&2
    exit 1
  }
  frame_window="$(wait_window '^theFenwix Launcher$')" || explain "the launcher's window did not appear"
  xdotool windowmove --sync "$frame_window" 10 10 || true
  if ((!installed)); then
    say "Downloading (the status bar of the launcher)"
    shot=0 previous=""
    for _ in $(seq 1200); do
      activity="$(last_status 0)"
      progress="$(last_status 1)"
      if [ "$activity $progress" != "$previous" ] && [ -n "$activity" ]; then
        printf '  %3ds  %-22s %s\n' "$((SECONDS - started_at))" "$activity" "$progress"
        previous="$activity $progress"
      fi
      percent="${progress%%%*}"
      if ((!shot)) && [ "$activity" = "downloading fenwix" ] && [[ $percent =~ ^[0-9]+$ ]] && ((percent >= 25)) &&
        [[ $progress == *ETA* ]]; then
        sleep 0.3
        import -window root "$out/screen-download.png"
        import -window "$frame_window" "$out/launcher-download.png"
        shot=1
      fi
      [ -f "$out/game.json" ] && break
      launcher_running || explain "the launcher ended during the download"
      sleep 0.25
    done
    [ -f "$out/game.json" ] || explain "the game did not start within 5 minutes"
    echo "  $((SECONDS - started_at))s  installed; the game starts"
  fi
  game_window="$(wait_window '^Fenwix$' 300)" || explain "the game's window did not appear"
  # No window manager under Xvfb: put the two windows side by side before taking pictures.
  xdotool windowmove --sync "$frame_window" 10 10 || true
  xdotool windowmove --sync "$game_window" 740 120 || true
  for _ in $(seq 100); do grep -q '"page_loaded"\|"page_failed"' "$automation" 2>/dev/null && break; sleep 0.1; done
  sleep 1.5
  import -window root "$out/screen.png"
  import -window "$frame_window" "$out/launcher.png"
  import -window "$game_window" "$out/game.png"
  say "The game runs; closing its window in $seconds s"
  sleep "$seconds"
  # What a window manager's close box sends: the game ends as when the player closes it.
  helper '
from run_e2e import send_close_request
send_close_request(sys.argv[1], int(sys.argv[2]))' "$DISPLAY" "$game_window"
  for _ in $(seq 100); do game_ended && break; sleep 0.1; done
else
  if ((installed)); then
    say "Play! Close the game's window to end the demo"
  else
    say "Watch the download in the launcher's status bar; the game starts when it is installed. Close the game's window to end the demo"
  fi
  while launcher_running && ! game_ended; do sleep 0.5; done
fi

# The launcher stays (in the tray, or minimised) after the game; the demo ends it politely.
sleep 0.3
if launcher_running; then
  kill -TERM "$launcher_pid"
  for _ in $(seq 100); do launcher_running || break; sleep 0.1; done
fi
launcher_status=0
wait "$launcher_pid" || launcher_status=$?

say "What happened (the launcher's log, $log_file)"
[ -f "$log_file" ] && sed -e 's/\r$//' -e '1s/^\xEF\xBB\xBF//' "$log_file"
say "What the server was asked ($out/requests.log)"
cat "$out/requests.log" 2>/dev/null || true
if ((!installed)); then
  say "What was installed ($game_folder)"
  ls -lR "$game_folder" 2>/dev/null || true
  say "The version's record"
  VELQO_HOME="$home" "$reg" query "HKCR\\Velqo\\Applications\\fenwix\\$version" /ve || true
  if [ -f "$out/directx.txt" ]; then
    say "The DirectX step ran in"
    cat "$out/directx.txt"
  fi
fi
if [ -f "$out/game.json" ]; then
  say "How the game was started ($out/game.json)"
  cat "$out/game.json"
fi
if ((headless)); then
  say "Screenshots"
  for f in screen-download launcher-download screen launcher game; do [ -f "$out/$f.png" ] && echo "$out/$f.png"; done
fi
echo
if game_ended && grep -q "Finished with Exit Code 0" "$log_file"; then
  if ((installed)); then
    echo "Demo finished: the launcher started Fenwix $version and the game ended normally (launcher exit status $launcher_status)."
  else
    echo "Demo finished: the launcher downloaded Fenwix $version by BitTorrent, installed and started it, and the game ended normally (launcher exit status $launcher_status)."
  fi
else
  echo "Demo finished, but the game did not run to its end: see the log above." >&2
  exit 1
fi
