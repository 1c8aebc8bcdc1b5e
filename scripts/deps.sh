#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and `make run` need.
# Only what is missing is installed, so a second run does nothing.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config ccache lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev gzip libssl-dev openssl libgcrypt20-dev libargon2-dev
  libxerces-c-dev libpq-dev postgresql-15 postgresql-client-15
  procps util-linux python3
  slapd ldap-utils libldap-dev
  openjdk-17-jdk-headless  # javac, java and jni.h: the Java entry of libqzsa.so and its tests
)

# The Windows client components' cross build and its wine run (the
# "windows" test label; a download of about 370 MB, 1.9 GB installed):
# with QZ_WITH_WINDOWS=1, and always under CI (CI=true), where every entry
# must run. By hand without them the entry qzau_windows reports itself
# skipped.
with_windows=${QZ_WITH_WINDOWS:-0}
if [ "${CI:-}" = true ]; then with_windows=1; fi
if [ "$with_windows" = "1" ]; then
  PACKAGES+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine64 libwine-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo -n"; else
    echo "deps: missing packages and not root: ${missing[*]}" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# The LDAP server is only the tests' directory: its package makes no
# database and starts no daemon of its own (the tests run slapd from a
# private configuration as an unprivileged user).
if printf '%s\n' "${missing[@]}" | grep -qx slapd; then
  echo "slapd slapd/no_configuration boolean true" | $SUDO debconf-set-selections
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
