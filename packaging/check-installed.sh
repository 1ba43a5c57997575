#!/bin/bash
# The checks of the installed package, run inside the clean Debian 12 that
# scripts/test-package.sh makes, one stage at a time:
#   check-installed.sh prepare     before the package: a user, the list of files
#   check-installed.sh installed   the installed files, both commands, the default board
#   check-installed.sh sim-command the command of the simulated board's menu entry
#   check-installed.sh removed     after the package's removal: nothing of it is left
#   check-installed.sh autoremoved after its dependencies' removal: the system as before
# Each failed check prints FAIL; the stage's exit status is the number of failures.
set -uo pipefail

here=/kt
user=tester
home=/home/$user
app=org.kt5820.kt5820eval
failures=0

pass() { echo "  ok    $*"; }
fail() {
  echo "  FAIL  $*"
  failures=$((failures + 1))
}
contains() { grep -q -- "$2" <<<"$1"; } # contains TEXT PATTERN
lacks() { ! contains "$@"; }
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# As the user at the desk, with a clean environment of his own.
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$home/.runtime" QT_QPA_PLATFORM=offscreen "$@"
}

# Every file and folder of the system, without those that change by merely using it: the
# kernel's, the temporary ones, the users' homes, logs, apt's and debconf's caches and apt's
# record of which packages came as dependencies.
list_files() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /home -o -path /root -o -path /var/log -o -path /var/cache/apt \
    -o -path /var/lib/apt/lists -o -path /var/lib/apt/extended_states \
    -o -path /var/cache/debconf -o -path /var/cache/ldconfig \
    -o -path "$here" -o -name '*-old' \) -prune -o -print | sort
}

private_dir() { dirname "$(readlink -f /usr/bin/kt5820eval)"; }

stage_prepare() {
  useradd --create-home --shell /bin/bash "$user"
  mkdir -p "$home/.runtime" && chmod 700 "$home/.runtime" && chown "$user:" "$home/.runtime"
  list_files >"$here/before.txt"
  dpkg-query -W -f='${binary:Package}\n' | sort >"$here/packages-before.txt"
  echo "  $(wc -l <"$here/before.txt") files and folders before the package"
}

stage_installed() {
  list_files >"$here/installed.txt"
  dpkg-query -W -f='${binary:Package} ${Version}: ${db:Status-Abbrev}\n' kt5820eval
  check "the package is installed" \
    test "$(dpkg-query -W -f='${db:Status-Abbrev}' kt5820eval)" = "ii "
  dpkg-query -L kt5820eval | sort >"$here/package-files.txt"
  local f
  while read -r f; do canonical "$f"; done <"$here/package-files.txt" | sort -u >"$here/canonical-files.txt"

  local dir
  dir=$(private_dir)
  echo "  the program's folder: $dir"
  for command in kt5820eval kt5820log; do
    check "$command is a command, linked into the program's folder" \
      test "$(dirname "$(readlink -f "$(command -v "$command")")")" = "$dir"
    check "$command is executable" test -x "$dir/$command"
  done
  check "the program's folder is not writable by the user" \
    as_user sh -c "! test -w '$dir'"
  for board in sim i2c usb; do
    check "board $board installed" test -f "$dir/boards/$board/libUSBFunctions.so"
  done
  check "the simulated board's firmware file" test -f "$dir/boards/sim/KT5820FW.Hex"
  check "the default board library is the USB board's" \
    test "$(readlink -f "$dir/libUSBFunctions.so")" = "$dir/boards/usb/libUSBFunctions.so"
  check "the default firmware file leads to the administrator's file" \
    test "$(readlink -m "$dir/KT5820FW.Hex")" = /usr/local/share/kt5820eval/KT5820FW.Hex
  check "the udev rule is where udev reads it" \
    test -f /lib/udev/rules.d/70-kt5820-usb.rules
  check "the service unit is where systemd reads it" \
    grep -qx 'ExecStart=/usr/bin/kt5820log $KT5820LOG_OPTIONS' /lib/systemd/system/kt5820log@.service
  check "the service's user for systemd-sysusers" \
    grep -q '^u kt5820log ' /usr/lib/sysusers.d/kt5820log.conf
  check "an example of the service's options file" \
    test -f /usr/share/doc/kt5820eval/examples/kt5820log.conf
  check "the alerting rules for Prometheus" \
    grep -q '^  - name: kt5820log$' /usr/share/kt5820log/prometheus/kt5820log.rules.yml
  check "  with their tests for promtool" \
    test -s /usr/share/kt5820log/prometheus/kt5820log.rules.test.yml
  check "the Grafana dashboard" \
    grep -q '"uid": "\${DS_PROMETHEUS}"' /usr/share/kt5820log/grafana/kt5820log.json
  for example in sim.conf wall-clock.conf kt5820log.logrotate log-folder.conf; do
    check "the service example $example" test -s "/usr/share/kt5820log/examples/$example"
  done
  for page in kt5820eval kt5820log; do
    check "manual page $page(1)" \
      sh -c "zcat /usr/share/man/man1/$page.1.gz | grep -q '^\.SH NAME'"
  done

  # The menu entries: each runs a command of the package, with an icon of the theme.
  for entry in "$app" "$app.sim"; do
    local file=/usr/share/applications/$entry.desktop command icon
    check "menu entry $entry" test -f "$file"
    command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$file")
    icon=$(sed -n 's/^Icon=//p' "$file")
    check "  its command $command is the package's" grep -qx "/usr/bin/$command" "$here/package-files.txt"
    for size in 16 22 24 32 48 64 128 256; do
      check "  its icon at ${size}x$size" \
        test -s "/usr/share/icons/hicolor/${size}x$size/apps/$icon.png"
    done
    check "  its scalable icon" test -s "/usr/share/icons/hicolor/scalable/apps/$icon.svg"
  done
  check "the AppStream metainfo" test -s "/usr/share/metainfo/$app.metainfo.xml"
  # The window's layout is measured in Liberation Sans, the board picture drawn in DejaVu Sans:
  # with another font the window's texts are cut off.
  for family in "Liberation Sans" "DejaVu Sans"; do
    check "the font $family is there" test "$(fc-match -f '%{family}' "$family")" = "$family"
  done

  # The commands from the install, as the user; the help and the version in a terminal
  # without a display, where the window system can't start.
  local out status
  out=$(as_user env -u QT_QPA_PLATFORM kt5820eval --version 2>&1)
  status=$?
  check "kt5820eval --version names the package's version ($out)" \
    contains "$out" "$(dpkg-query -W -f='${Version}' kt5820eval)"
  check "  without a display, with status 0 ($status)" test "$status" = 0
  out=$(as_user env -u QT_QPA_PLATFORM kt5820eval --help 2>&1)
  status=$?
  check "kt5820eval --help without a display, with status 0 ($status)" test "$status" = 0
  check "  naming the option --board" contains "$out" "--board <name>"
  out=$(as_user kt5820eval --board nosuch 2>&1)
  status=$?
  check "kt5820eval --board nosuch ends with status 2 ($status)" test "$status" = 2
  check "  and names the installed boards: $out" contains "$out" "i2c, sim, usb"

  stage_log

  # The system's settings file of the USB board: a conffile, every setting commented.
  check "/etc/kt5820eval/usb-board.conf is a conffile" \
    sh -c "dpkg-query -W -f='\${Conffiles}' kt5820eval | grep -q '^ /etc/kt5820eval/usb-board.conf '"
  check "  with every setting commented" \
    sh -c "! grep -v '^#' /etc/kt5820eval/usb-board.conf | grep -q ."

  # The default board is the USB board's. Without its IDs, as when started from the menu, it
  # can't start, and says which file to write them into, and how to try the program without
  # the board.
  usb_log_once
  check "kt5820log without --board or IDs fails on the USB board with status 3 ($status)" \
    test "$status" = 3
  check "  naming the user's settings file" contains "$out" "$home/.config/kt5820eval/usb-board.conf"
  check "  and the system's" contains "$out" "/etc/kt5820eval/usb-board.conf"
  check "  with an example line" contains "$out" "KT_USB_LOADER_ID=04b4:8613"
  check "  and the simulated board's menu entry" \
    contains "$out" "$(sed -n 's/^Name=//p' "/usr/share/applications/$app.sim.desktop")"

  # Illustrative IDs in the user's settings file make it look for the board and, not finding
  # it running, read the firmware through the program's folder.
  as_user sh -c "mkdir -p '$home/.config/kt5820eval' &&
    printf 'KT_USB_LOADER_ID=04b4:8613\nKT_USB_BOARD_ID=04b4:1004\n' \
      >'$home/.config/kt5820eval/usb-board.conf'"
  usb_log_once
  check "with the IDs in the user's settings file it fails on the firmware ($status)" \
    test "$status" = 3
  check "  naming the missing firmware file in the program's folder" \
    contains "$out" "$dir/KT5820FW.Hex"
  check "  and the place its links lead to, where the file must go" \
    contains "$out" "it is a link to /usr/local/share/kt5820eval/KT5820FW.Hex"
  # The administrator puts a firmware file in place: the USB board library now reads it and
  # goes on to look for the board, which is not there.
  mkdir -p /usr/local/share/kt5820eval
  cp "$dir/boards/sim/KT5820FW.Hex" /usr/local/share/kt5820eval/KT5820FW.Hex
  usb_log_once
  check "with the firmware in place it fails later, on the missing board ($status)" \
    test "$status" = 3
  check "  no longer on the firmware file" lacks "$out" "firmware file"
}

# kt5820log for one line on the default board, the USB board, as the user: its output (shown,
# indented) in $out and its status in $status.
usb_log_once() {
  out=$(as_user kt5820log --output "$home/usb.csv" --count 1 2>&1)
  status=$?
  echo "$out" | sed 's/^/        /'
}

# kt5820log on the simulated board: twelve lines, a quarter of a second apart.
stage_log() {
  local log=$home/sim.csv status
  as_user kt5820log --board sim --interval 250 --count 12 --output "$log"
  status=$?
  check "kt5820log --board sim --count 12 ends with status 0 ($status)" test "$status" = 0
  # Windows-1252 with CR LF line ends: the degree sign is the byte 0xB0.
  printf '\r\nKT5820 Log File,\r\n\r\nTime,Temp \260C,T High \260C,T Low \260C\r\n' \
    >"$here/header.expected"
  check "  its file starts with the header block" \
    cmp -s -n "$(stat -c %s "$here/header.expected")" "$here/header.expected" "$log"
  local lines
  lines=$(tail -n +5 "$log")
  check "  then 12 lines" test "$(grep -c . <<<"$lines")" = 12
  check "  each with time, temperature and both limits" \
    test "$(grep -cE '^[0-9]*(\.[0-9]+)?, -?[0-9]+(\.[0-9]+)?, -?[0-9]+, -?[0-9]+,'$'\r''$' <<<"$lines")" = 12
  check "  at 0, .25, .5, ... 2.75 seconds" \
    test "$(cut -d, -f1 <<<"$lines" | tr '\n' ' ')" = "0 .25 .5 .75 1 1.25 1.5 1.75 2 2.25 2.5 2.75 "
  sed 's/^/        /' "$log" | head -n 8
}

stage_sim_command() {
  sed -n 's/^Exec=//p' "/usr/share/applications/$app.sim.desktop"
}

# The path as the file system has it (/lib/udev is /usr/lib/udev on a merged /usr).
canonical() { echo "$(readlink -f "$(dirname "$1")")/$(basename "$1")"; }

stage_removed() {
  check "the package is gone" \
    sh -c "! dpkg-query -W -f='\${db:Status-Abbrev}' kt5820eval 2>/dev/null | grep -q '^[ir]'"
  local left=0 listed path
  while read -r listed; do
    [ "$listed" = "/." ] && continue
    path=$(canonical "$listed")
    # Folders that other packages share (/usr/bin, ...) stay.
    if [ -e "$path" ] && ! { [ -d "$path" ] && dpkg-query -S "$listed" >/dev/null 2>&1; }; then
      fail "left behind: $path"
      left=1
    fi
  done <"$here/package-files.txt"
  [ "$left" = 0 ] && pass "none of the package's $(wc -l <"$here/package-files.txt") paths is left"

  # The administrator's firmware file is not the package's: it stays.
  check "the administrator's firmware file stays" \
    test -f /usr/local/share/kt5820eval/KT5820FW.Hex
  rm -rf /usr/local/share/kt5820eval

  # Nothing else is left either, by the package's scripts or anything else: the system is as
  # it was when the package had just been installed, less the package's own files.
  list_files >"$here/removed.txt"
  local gone added
  gone=$(comm -23 "$here/installed.txt" "$here/removed.txt" | grep -vxFf "$here/canonical-files.txt" |
    grep -vx '/var/lib/dpkg/info/kt5820eval\.[a-z0-9]*')
  added=$(comm -13 "$here/installed.txt" "$here/removed.txt")
  check "only the package's own files went" test -z "$gone"
  [ -n "$gone" ] && echo "$gone" | head -n 20 | sed 's/^/        /'
  check "nothing came" test -z "$added"
  [ -n "$added" ] && echo "$added" | head -n 20 | sed 's/^/        /'
}

# After the dependencies that the package brought have gone too: the system is as before.
stage_autoremoved() {
  dpkg-query -W -f='${binary:Package}\n' | sort >"$here/packages-after.txt"
  local extra
  extra=$(comm -13 "$here/packages-before.txt" "$here/packages-after.txt")
  check "no package it brought is left" test -z "$extra"
  [ -n "$extra" ] && echo "$extra" | sed 's/^/        /'
  list_files >"$here/after.txt"
  local diff
  diff=$(diff "$here/before.txt" "$here/after.txt")
  check "the system's files are those from before the package" test -z "$diff"
  [ -n "$diff" ] && echo "$diff" | head -n 50 | sed 's/^/        /'
}

case "${1:-}" in
  prepare) stage_prepare ;;
  installed) stage_installed ;;
  sim-command) stage_sim_command ;;
  removed) stage_removed ;;
  autoremoved) stage_autoremoved ;;
  *)
    echo "usage: $0 prepare|installed|sim-command|removed|autoremoved" >&2
    exit 2
    ;;
esac
exit "$failures"
