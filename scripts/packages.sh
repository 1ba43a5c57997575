# Debian 12 packages, one list per purpose. Sourced by the scripts beside it.
BUILD_PACKAGES="cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core fonts-liberation2"
# The end-to-end tests drive the real window under a virtual X server; the number tests
# also run under a locale whose decimal point is a comma.
TEST_PACKAGES="xvfb xauth xdotool locales-all"
# The benchmark compares the strip chart against these peers.
BENCH_PACKAGES="python3 libbenchmark-dev qt6-charts-dev libqt6opengl6-dev libqcustomplot-dev libqcustomplot2.1-qt6"

# Installs the packages named in its arguments that are not installed yet.
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
