#!/usr/bin/env bash
# Cross-builds the Windows client components (qzauut.dll, qzau.dll and the
# test programs) for x86_64 and i686 with mingw-w64 and -Werror, then runs
# the x86_64 programs under wine64 in a private WINEPREFIX:
#   - regsvr32 of each library writes exactly the registration tables (read
#     back with `reg query`, compared with tests/expected_*_registry.txt) and
#     registers the type library; /u removes all of it and leaves
#     HKCR\CLSID and HKCR\AppID;
#   - fd_test: the file dispatcher through COM, by vtable and IDispatch;
#   - test_container: the control under a client site with a page address,
#     its background downloads through WinINet against the web tier stand-in
#     (bin/web_tier of the Linux build) when the bin folder is given, the
#     identity members, the chain check on the certificates of tests/certs,
#     and the browse-and-download control downloading from the stand-in
#     (started again here over HTTP and over TLS).
#   - script_update_test: the control's script-driven update with test
#     modules carrying version resources, a file in use and commands.
# i686 is built, not run (that needs 32-bit wine).
#
#   run_windows_tests.sh <source root> <work folder> [<bin folder of the Linux build>]
#
# Exit status 77 (the test's "skipped") with a line saying so when the
# cross toolchain or wine64 is missing (`QZ_WITH_WINDOWS=1 bash
# scripts/deps.sh` installs them; `make test` under CI does, and fails a
# run in which this entry is skipped).
set -uo pipefail
SRC=$(cd "$1" && pwd)
OUT=$2
LINUX_BIN=${3:-}
WEB_TIER=${LINUX_BIN:+$LINUX_BIN/web_tier}
JOBS=${QZ_WINDOWS_JOBS:-2}

WINE=$(command -v wine64 || true)
[ -z "$WINE" ] && [ -x /usr/lib/wine/wine64 ] && WINE=/usr/lib/wine/wine64
missing=()
for tool in x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ x86_64-w64-mingw32-widl x86_64-w64-mingw32-windres \
            i686-w64-mingw32-windres; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -z "$WINE" ] && missing+=(wine64)
[ -f /usr/include/wine/wine/windows/oaidl.idl ] || [ -f /usr/include/wine/windows/oaidl.idl ] || missing+=(libwine-dev)
if [ ${#missing[@]} -ne 0 ]; then
  echo "qzau_windows skipped: ${missing[*]} not installed (QZ_WITH_WINDOWS=1 bash scripts/deps.sh installs them)"
  exit 77
fi
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

fail=0
note() { echo "qzau_windows: $*"; }
bad() { echo "qzau_windows FAIL: $*"; fail=1; }

for arch in x86_64 i686; do
  note "building $arch"
  if ! cmake -S "$SRC/src/client/autoupdate/win/cross" -B "$OUT/$arch" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel >"$OUT/$arch.configure.log" 2>&1; then
    cat "$OUT/$arch.configure.log"; bad "configure $arch"; continue
  fi
  if ! cmake --build "$OUT/$arch" -j "$JOBS" >"$OUT/$arch.build.log" 2>&1; then
    tail -50 "$OUT/$arch.build.log"; bad "build $arch"; continue
  fi
done
[ $fail -ne 0 ] && exit 1

export WINEPREFIX="$OUT/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  note "making the wine prefix"
  "$WINE" wineboot -i >"$OUT/wineboot.log" 2>&1 || { cat "$OUT/wineboot.log"; bad "wineboot"; exit 1; }
fi
# Windows without a display: wine's null graphics driver, so that the
# progress dialog can be made; the server ends first so that the next
# programs start with it.
if ! "$WINE" reg query 'HKCU\Software\Wine\Drivers' /v Graphics 2>/dev/null | grep -q null; then
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  "$(dirname "$WINE")/wineserver" -w 2>/dev/null || true
fi
BIN="$OUT/x86_64"
winpath() { echo "Z:${1//\//\\}"; }
W_BIN=$(winpath "$BIN")

# reg query of keys, normalised; a missing key gives nothing.
reg_dump() {
  local module=$1; shift
  for k in "$@"; do "$WINE" reg query "$k" /s 2>/dev/null; done | python3 "$SRC/src/client/autoupdate/win/tests/reg_normalise.py" "$module"
}
key_exists() { "$WINE" reg query "$1" >/dev/null 2>&1; }

check_library() {
  local lib=$1 expected=$2 typelib=$3; shift 3
  local module="$W_BIN\\$lib.dll"
  "$WINE" regsvr32 /s "$module" || bad "regsvr32 $lib"
  reg_dump "$module" "$@" >"$OUT/$lib.registry.txt"
  if diff -u "$expected" "$OUT/$lib.registry.txt"; then note "$lib registry as the tables"; else bad "$lib registry"; fi
  key_exists "HKCR\\TypeLib\\$typelib" || bad "$lib type library not registered"
}

uncheck_library() {
  local lib=$1 typelib=$2; shift 2
  "$WINE" regsvr32 /s /u "$W_BIN\\$lib.dll" || bad "regsvr32 /u $lib"
  for k in "$@" "HKCR\\TypeLib\\$typelib"; do
    key_exists "$k" && bad "$lib: $k left after /u"
  done
  key_exists 'HKCR\CLSID' || bad "HKCR\\CLSID removed"
  key_exists 'HKCR\AppID' || bad "HKCR\\AppID removed"
  note "$lib unregistered"
}

# The web tier stand-in for the browse-and-download control: one over
# HTTP, one over TLS with an authority of its own (trusted by the test
# program through the user's root store). Each writes its port file once it
# listens.
WEB_PIDS=()
start_web_tiers() {
  export QZ_CERTS
  QZ_CERTS=$(winpath "$SRC/src/client/autoupdate/win/tests/certs")
  if [ -z "$WEB_TIER" ] || [ ! -x "$WEB_TIER" ]; then
    note "web_tier program not given or not built: the download cases will fail"
    return
  fi
  rm -rf "$OUT/web" "$OUT/webtls"
  mkdir -p "$OUT/web/site" "$OUT/webtls/site"
  printf 'from http' >"$OUT/web/site/a.txt"
  printf 'over tls' >"$OUT/webtls/site/b.txt"
  "$WEB_TIER" "$OUT/web" & WEB_PIDS+=($!)
  "$WEB_TIER" "$OUT/webtls" --tls "$OUT/webtls/ca.pem" & WEB_PIDS+=($!)
  for d in web webtls; do
    for _ in $(seq 1 300); do [ -s "$OUT/$d/port" ] && break; sleep 0.1; done
  done
  export QZ_WEB_PORT QZ_WEB_TLS_PORT QZ_WEB_CA
  QZ_WEB_PORT=$(cat "$OUT/web/port" 2>/dev/null)
  QZ_WEB_TLS_PORT=$(cat "$OUT/webtls/port" 2>/dev/null)
  QZ_WEB_CA=$(winpath "$OUT/webtls/ca.pem")
}
stop_web_tiers() {
  for p in "${WEB_PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  WEB_PIDS=()
}

FD_KEYS=('HKCR\QZAUUT.FileDispatcher.1' 'HKCR\QZAUUT.FileDispatcher' 'HKCR\CLSID\{AB33427C-9B36-4EFE-A947-6F3AA97FB1BC}'
         'HKCR\AppID\{B228FE35-A279-4526-A810-B2B8F036F84D}' 'HKCR\AppID\QZAUUT.DLL')
check_library qzauut "$SRC/src/client/autoupdate/win/tests/expected_qzauut_registry.txt" \
  '{30EF51E1-B39B-4E9F-9AA4-5E55253C73FC}' "${FD_KEYS[@]}"
rm -rf "$OUT/fdwork"
mkdir -p "$OUT/fdwork"
if (cd "$BIN" && "$WINE" fd_test.exe "$(winpath "$OUT/fdwork")\\home" "$W_BIN"); then note "fd_test passed"; else bad "fd_test"; fi

if [ -f "$BIN/qzau.dll" ]; then
  AU_KEYS=('HKCR\QZAU.QZAUCtrl.7' 'HKCR\QZAU.QZAUCtrl' 'HKCR\CLSID\{427BD09A-B354-4AF3-89CC-7EB3B315554B}'
           'HKCR\QZAU.QZBDCtrl.1' 'HKCR\QZAU.QZBDCtrl' 'HKCR\CLSID\{CCD82E0F-7947-42C6-9197-B2FDEE679827}'
           'HKCR\AppID\{15F8B00F-0B18-428a-858F-830CED6A1C93}' 'HKCR\AppID\QZAU.DLL')
  check_library qzau "$SRC/src/client/autoupdate/win/tests/expected_qzau_registry.txt" \
    '{4F431518-0A49-4653-99F5-90BDD98251FF}' "${AU_KEYS[@]}"
  web_args=()
  WEB_PID=
  if [ -f "$BIN/test_container.exe" ]; then
    if [ -n "$LINUX_BIN" ] && [ -x "$LINUX_BIN/web_tier" ]; then
      WEB="$OUT/webtier"
      rm -rf "$WEB"
      mkdir -p "$WEB/site/p"
      printf '<script/>' >"$WEB/site/p/setup.xml"
      printf '<held/>' >"$WEB/site/p/slow.xml"
      head -c 9000 /dev/zero | tr '\0' a >"$WEB/site/p/a.dll"
      for name in nolength err short; do printf 'body of %s' "$name" >"$WEB/site/p/$name"; done
      printf '/p/nolength 200+nolength\n/p/err 500\n/p/short 200+short\n/p/slow.xml 200+midwait=go\n' >"$WEB/script"
      mkdir -p "$WEB/site/cm"
      row() { printf '\t<client-module name="%s" version="%s" registry="no" package="CommonVersion"/>\r\n' "$1" "$2"; }
      { printf '<?xml version="1.0"?>\r\n<client-module-list CommonVersion="7.1">\r\n'; row a.txt 1.0; row b.txt 2.0
        printf '</client-module-list>'; } >"$WEB/site/cm/list.xml"
      printf 'new a' >"$WEB/site/cm/a.txt"
      printf 'new b' >"$WEB/site/cm/b.txt"
      "$LINUX_BIN/web_tier" "$WEB" &
      WEB_PID=$!
      for _ in $(seq 1 300); do [ -s "$WEB/port" ] && break; sleep 0.1; done
      if [ -s "$WEB/port" ]; then web_args=("$(cat "$WEB/port")" "$(winpath "$WEB")"); else bad "web_tier did not start"; fi
    else
      note "no web_tier: the download cases are left out"
    fi
    start_web_tiers
    if (cd "$BIN" && timeout 900 "$WINE" test_container.exe "${web_args[@]}"); then note "test_container passed"; else bad "test_container"; fi
    stop_web_tiers
  fi
  if [ -f "$BIN/script_update_test.exe" ]; then
    rm -rf "$OUT/scriptwork"
    mkdir -p "$OUT/scriptwork"
    if (cd "$BIN" && "$WINE" script_update_test.exe "$(winpath "$OUT/scriptwork")" "$W_BIN" "${web_args[@]}"); then
      note "script_update_test passed"
    else
      bad "script_update_test"
    fi
  fi
  [ -n "$WEB_PID" ] && kill "$WEB_PID" 2>/dev/null
  uncheck_library qzau '{4F431518-0A49-4653-99F5-90BDD98251FF}' "${AU_KEYS[@]}"
fi
uncheck_library qzauut '{30EF51E1-B39B-4E9F-9AA4-5E55253C73FC}' "${FD_KEYS[@]}"

"$(dirname "$WINE")/wineserver" -w 2>/dev/null || true
if [ $fail -ne 0 ]; then exit 1; fi
echo "qzau_windows: all checks passed"
