#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, but only those missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  android-liblog-dev android-libnativehelper-dev
  bubblewrap libssl-dev
  libpng-dev libfreetype-dev fonts-dejavu-core
  openjdk-17-jdk-headless junit5
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  clang-14 libclang-rt-14-dev
  tshark
  libcpp-httplib-dev nlohmann-json3-dev
  chromium chromium-driver python3-selenium
  firefox-esr python3-websocket
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# tshark reads captures as any user; no capture group or setuid dumpcap is wanted.
echo 'wireshark-common wireshark-common/install-setuid boolean false' | "${sudo[@]}" debconf-set-selections
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
