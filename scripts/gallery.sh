#!/usr/bin/env bash
# The gallery: the launcher's boxes and dialogs and its window in each state, shown for real on
# the end-to-end tests' desktop (Xvfb, openbox, the tray host trayer) and answered through the X
# server, each saved as a PNG in out/gallery/ with an index page (out/gallery/index.html).
#   scripts/gallery.sh [BUILD_DIR]      (default build/; builds it first)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="$root/out/gallery"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$build"
rm -rf "$out" && mkdir -p "$out"
status=0
run() {  # suite case: one end-to-end case with every box shown for real
  VELQO_E2E_REAL_BOXES=1 python3 "$root/tests/e2e/$1.py" --case "$2" --build "$build" --artifacts "$out" \
    >"$out/$1-$2.log" 2>&1 || { echo "gallery: $1 $2 failed (see $out/$1-$2.log)"; status=1; }
}
# The window idle, its menus' boxes and dialogs, the tray; a download and its complete dialog.
for case in $(python3 "$root/tests/e2e/desktop_e2e.py" --list-gallery); do run desktop_e2e "$case"; done
# The boxes of a start that fails, the exception box, the busy-instance box, verification's boxes,
# the uninstall dialog with a version, the install's and the self-update's boxes.
run run_e2e no_argument
run run_e2e url_invalid
run run_e2e not_installed
run run_e2e host_not_allowed
run road_e2e executable_missing
run road_e2e initialise_refused
run shutdown_e2e exception_ignore
run instance_e2e busy_while_dialog_open
run verify_e2e intact
run verify_e2e repair
run verify_e2e reinstall
run verify_e2e uninstall_dialog
run install_e2e swarm_unreachable
run install_e2e patch_archive_missing
run selfupdate_e2e locked_destination
run selfupdate_e2e wrong_folder
run instance_e2e busy_instance_times_out
run direct_e2e mode_switch
run direct_e2e resume_after_cut
run desktop_e2e sigterm_page_error_box
# The boxes that a condition of the machine or of the page brings.
for case in $(python3 "$root/tests/e2e/boxes_e2e.py" --list | tr ';' ' '); do run boxes_e2e "$case"; done
python3 "$root/tests/e2e/gallery_index.py" "$out"
echo "gallery: $out/index.html"
exit "$status"
