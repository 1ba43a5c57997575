#!/bin/bash
# Installs the build into a scratch folder with `cmake --install` and checks the install: the
# layout, the links, and both commands started through their links in bin/, so that each finds
# the program's folder and its boards from there.
#   test-install.sh BUILD_DIR SCRATCH_DIR LIBDIR DEFAULT_BOARD BOARDS...
set -uo pipefail
build=$1 scratch=$2 libdir=$3 default_board=$4
shift 4
boards=("$@")

failures=0
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "  ok    $what"; else
    echo "  FAIL  $what"
    failures=$((failures + 1))
  fi
}

rm -rf "$scratch"
DESTDIR=$scratch cmake --install "$build" --prefix /opt/kt >"$scratch.log" 2>&1 ||
  { cat "$scratch.log"; exit 1; }
prefix=$scratch/opt/kt
dir=$prefix/$libdir/kt5820eval
export QT_QPA_PLATFORM=offscreen

for command in kt5820eval kt5820log; do
  [ -e "$dir/$command" ] || continue
  check "bin/$command leads to the program's folder" \
    test "$(readlink -f "$prefix/bin/$command")" = "$(readlink -f "$dir/$command")"
  check "  by a relative link" sh -c "readlink '$prefix/bin/$command' | grep -q '^\.\./'"
done
for board in "${boards[@]}"; do
  check "board $board in boards/$board/" test -f "$dir/boards/$board/libUSBFunctions.so"
done
if [[ " ${boards[*]} " == *" usb "* ]]; then
  check "the USB board's udev rule in the prefix's lib/udev/rules.d" \
    test -s "$prefix/lib/udev/rules.d/70-kt5820-usb.rules"
  # The system's settings file lies where the library was built to read it, whatever the
  # prefix of the install.
  settings=$(find "$scratch" -path '*/kt5820eval/usb-board.conf')
  check "the USB board's settings file in <sysconfdir>/kt5820eval/ ($settings)" test -s "$settings"
  check "  with every setting commented" \
    sh -c "grep -q '^#KT_USB_LOADER_ID=' '$settings' && ! grep -v '^#' '$settings' | grep -q ."
fi
check "the default board library is the $default_board board's" \
  test "$(readlink -f "$dir/libUSBFunctions.so")" = \
  "$(readlink -f "$dir/boards/$default_board/libUSBFunctions.so")"
check "  by a link inside the program's folder" \
  test "$(readlink "$dir/libUSBFunctions.so")" = "boards/$default_board/libUSBFunctions.so"

# Each RPATH entry of the installed programs and libraries leads to a folder that is there.
for elf in "$dir"/kt5820eval "$dir"/kt5820log "$dir"/boards/*/libUSBFunctions.so; do
  [ -e "$elf" ] || continue
  origin=$(dirname "$elf")
  for entry in $(readelf -d "$elf" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p' | tr : ' '); do
    check "RPATH $entry of ${elf#"$prefix"/} leads to a folder" test -d "${entry//\$ORIGIN/$origin}"
  done
done

app=org.kt5820.kt5820eval
for entry in "$app" "$app.sim"; do
  check "menu entry $entry" test -f "$prefix/share/applications/$entry.desktop"
done
for size in 16 22 24 32 48 64 128 256; do
  check "icon ${size}x$size" test -s "$prefix/share/icons/hicolor/${size}x$size/apps/$app.png"
done
check "scalable icon" test -s "$prefix/share/icons/hicolor/scalable/apps/$app.svg"
check "metainfo" test -s "$prefix/share/metainfo/$app.metainfo.xml"
check "manual page kt5820eval(1)" test -s "$prefix/share/man/man1/kt5820eval.1"

# Started through its link, the program finds its folder and the boards in it.
out=$("$prefix/bin/kt5820eval" --board nosuch 2>&1)
status=$?
check "kt5820eval --board nosuch: status 2 ($status)" test "$status" = 2
expected="Installed boards: $(printf '%s\n' "${boards[@]}" | sort | paste -sd, | sed 's/,/, /g')."
check "  names the installed boards: $out" grep -qF "$expected" <<<"$out"

if [ -e "$dir/kt5820log" ]; then
  check "manual page kt5820log(1)" test -s "$prefix/share/man/man1/kt5820log.1"
  unit=$prefix/lib/systemd/system/kt5820log@.service
  check "the service unit in the prefix's lib/systemd/system" test -s "$unit"
  check "  starts the command through its link in the configured prefix's bin/" \
    grep -qx "ExecStart=/.*/bin/kt5820log \$KT5820LOG_OPTIONS" "$unit"
  check "the service's user for systemd-sysusers" \
    grep -q '^u kt5820log ' "$prefix/lib/sysusers.d/kt5820log.conf"
  check "an example of the service's options file" \
    grep -q '^KT5820LOG_OPTIONS=' "$prefix/share/doc/KT5820Eval/examples/kt5820log.conf"
  share=$prefix/share/kt5820log
  check "the alerting rules in share/kt5820log/prometheus/" \
    grep -q '^  - name: kt5820log$' "$share/prometheus/kt5820log.rules.yml"
  check "  with their tests beside them" \
    grep -q '^  - kt5820log.rules.yml$' "$share/prometheus/kt5820log.rules.test.yml"
  check "the Grafana dashboard in share/kt5820log/grafana/" \
    grep -q '"uid": "\${DS_PROMETHEUS}"' "$share/grafana/kt5820log.json"
  for example in sim.conf wall-clock.conf kt5820log.logrotate log-folder.conf; do
    check "the service example $example in share/kt5820log/examples/" \
      test -s "$share/examples/$example"
  done
  "$prefix/bin/kt5820log" --board sim --interval 10 --count 3 --quiet --output "$scratch/sim.csv"
  status=$?
  check "kt5820log --board sim through its link: status 0 ($status)" test "$status" = 0
  check "  three lines after the header block" \
    test "$(tail -n +5 "$scratch/sim.csv" 2>/dev/null | grep -c '^[0-9.]*, ')" = 3
fi

exit "$failures"
