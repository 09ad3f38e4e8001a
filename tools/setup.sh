#!/bin/sh
# Installs every Debian package the project needs to build, run and test.
# Idempotent: when everything is already installed it prints nothing and
# touches nothing.
set -eu

PACKAGES="
g++ lld cmake ninja-build make pkg-config git
libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev
libwxgtk3.2-dev libcairo2-dev
libboost-dev libboost-regex-dev
portaudio19-dev
zlib1g-dev libminizip-dev libpng-dev libjpeg-dev libexpat1-dev libgif-dev libjpeg-turbo-progs
libcrypto++-dev openssl libssl-dev
default-jdk-headless
xvfb xauth xfonts-base libx11-dev libxtst-dev libxcb1-dev libxcb-shm0-dev libxcb-render0-dev
zip unzip
liblua5.4-dev
python3 unicode-data
unifont
util-linux stress-ng
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
