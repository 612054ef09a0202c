#!/usr/bin/env bash
# Tries what scripts/package.sh made in dist/, as users get it (CI runs this after it):
#   1. the 32-bit Tz3_Usb.dll's library tests under 32-bit Wine;
#   2. the Debian packages installed on this machine (as root: apt-get), then, from the
#      installed paths only: vrdmon-cli --version and program (emulated camera), its man
#      page, a C host built with pkg-config that loads libTz3_Usb.so by name, the CMake
#      package, gst-launch-1.0 with the GStreamer plugin tz3src, the desktop entry and
#      AppStream metadata, the Python package streaming from an emulated camera (and the
#      wheel installed beside it); then removed, and nothing of theirs may be left;
#   3. the Windows installer under Wine: silent install, vrdmon-cli.exe program from the
#      installation folder, a 64-bit and a 32-bit host program built against the installed
#      header with the installed DLL of its kind, silent uninstall, and nothing of it may
#      be left.
#   4. (inputs) a release made with scripts/package.sh --packet FILE --usb-ids VVVV:PPPP:
#      that its programs carry that packet byte for byte, its udev rule and INF name those
#      identifiers, and its programs look for them.
#   bash scripts/package-check.sh [--packet FILE --usb-ids VVVV:PPPP]
#                                 [library-tests|debian|windows|inputs]...   (the first three by default)
set -euo pipefail
cd "$(dirname "$0")/.."
packet="" usb_ids="" steps=()
while (($#)); do
  case "$1" in
    --packet) packet=$2; shift 2 ;;
    --usb-ids) usb_ids=$2; shift 2 ;;
    *) steps+=("$1"); shift ;;
  esac
done
if ((${#steps[@]} == 0)); then steps=(library-tests debian windows); fi
work=$(mktemp -d)
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
installed_packages=()
# A failed check leaves nothing installed either.
cleanup() {
  if ((${#installed_packages[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${installed_packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package-check: $*" >&2
  exit 1
}
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The Windows files of a stand-in build carry "-standin" in their names.
windows_file() {
  local found=(dist/vrd-utility-"$version"{,-standin}-"$1")
  local file
  for file in "${found[@]}"; do if [ -f "$file" ]; then echo "$file"; return; fi; done
  fail "no dist/vrd-utility-$version[-standin]-$1"
}

library_tests() {
  source scripts/compiler-cache.sh
  # The library's own tests only (the folders of tests/usblib), against the 32-bit DLL
  # that ships.
  local build=build/windows-i686 targets folder result=0
  targets=$(ninja -C "$build" -t targets all | sed -n 's|^\(tests/usblib/[^:]*/all\): phony|\1|p')
  # shellcheck disable=SC2086
  cmake --build "$build" --target $targets
  "$build/wine-session.sh"
  for folder in "$build"/tests/usblib/*/; do
    if [ -f "$folder/CTestTestfile.cmake" ]; then
      (cd "$folder" && ctest --output-on-failure -j 4 --timeout 300) || result=1
    fi
  done
  "$build/wine-session.sh" end
  return $result
}

debian() {
  local debs=(dist/*.deb) packages=() deb
  for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
  installed_packages=("${packages[@]}")
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${debs[@]/#/./}" >/dev/null
  # Every file and link the packages put on the system, to check after removal.
  dpkg -L "${packages[@]}" | LC_ALL=C sort -u | while IFS= read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then echo "$path"; fi
  done >"$work/installed-files"
  grep -qx /usr/lib/udev/rules.d/60-tz3-camera.rules "$work/installed-files" || fail "no udev rule installed"

  # From the installed paths only: a bare environment in an empty folder.
  mkdir -p "$work/home" "$work/data" "$work/run"
  local installed=(env -i PATH=/usr/bin:/bin HOME="$work/home" VRDMON_DATA_DIR="$work/data" TZ3_USB_DATA_DIR="$work/data")
  [ "$(cd "$work/run" && "${installed[@]}" sh -c 'command -v vrdmon-cli')" = /usr/bin/vrdmon-cli ] ||
    fail "vrdmon-cli is not on the PATH as /usr/bin/vrdmon-cli"
  "${installed[@]}" vrdmon-cli --version | grep -F "$version" || fail "vrdmon-cli --version does not say $version"
  # The README's sequence for newcomers, as written, in a login session of its own: the
  # emulated camera keeps what program wrote for verify.
  mkdir -p "$work/session" && chmod 700 "$work/session"
  local out rc=0
  out=$(cd "$work/run" && "${installed[@]}" vrdmon-cli list 2>&1) || rc=$?
  [ "$rc" = 0 ] || [[ "$rc" = 1 && "$out" == *"no camera found"* ]] || fail "vrdmon-cli list: $out"
  local command
  for command in program verify history; do
    (cd "$work/run" && "${installed[@]}" XDG_RUNTIME_DIR="$work/session" TZ3_USB_SIM=1 vrdmon-cli $command \
      >"$work/$command.log" 2>&1) || { cat "$work/$command.log"; fail "the README's vrdmon-cli $command failed"; }
  done
  tail -n 3 "$work/program.log"
  grep -q "Verification successful" "$work/verify.log" || fail "verify after program did not match"
  grep -q "succeeded .*\[emulated camera\]" "$work/history.log" || fail "history does not show the update"
  echo "package-check: the README's list, program, verify and history ran as written"
  # The written man pages: every section, no warning, no line beyond 80 columns.
  local page section
  for page in vrdmon-cli tz3-grab tz3-view; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -P cat "$page" >"$work/$page.txt" 2>"$work/man-warnings"
    if [ -s "$work/man-warnings" ]; then cat "$work/man-warnings"; fail "man $page warns"; fi
    for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
      grep -qx "$section" "$work/$page.txt" || fail "man $page has no $section section"
    done
    ! LC_ALL=C.UTF-8 grep -q '.\{81\}' "$work/$page.txt" || fail "man $page has lines beyond 80 columns"
    echo "package-check: man $page renders its sections ($(wc -l <"$work/$page.txt") lines)"
  done

  # A host program built against the -dev package, by pkg-config and by the CMake package.
  # shellcheck disable=SC2046
  cc -Wall -Werror -o "$work/installed_host" packaging/check/installed_host.c $(pkg-config --cflags --libs tz3usb)
  (cd "$work/run" && "${installed[@]}" TZ3_USB_SIM=1 "$work/installed_host") || fail "the pkg-config host failed"
  mkdir -p "$work/cmake-host"
  cp packaging/check/installed_host.c "$work/cmake-host/"
  cat >"$work/cmake-host/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(installed_host C)
find_package(Tz3Usb REQUIRED)
add_executable(installed_host installed_host.c)
target_link_libraries(installed_host PRIVATE Tz3Usb::Tz3_Usb)
EOF
  cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -G Ninja >/dev/null
  cmake --build "$work/cmake-host/build" >/dev/null
  (cd "$work/run" && "${installed[@]}" TZ3_USB_SIM=1 "$work/cmake-host/build/installed_host") ||
    fail "the CMake package's host failed"
  # The GStreamer plugin in the system's plugin folder, found there by gst-launch-1.0 with
  # nothing pointing at it, taking images of the emulated camera through the installed
  # library.
  local plugin=/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgsttz3.so
  grep -qx "$plugin" "$work/installed-files" || fail "the GStreamer plugin is not installed as $plugin"
  (cd "$work/run" && "${installed[@]}" TZ3_USB_SIM=image=64x48 gst-launch-1.0 -v tz3src num-buffers=20 width=64 \
    height=48 ! fakesink silent=false >"$work/gst-launch.log" 2>&1) ||
    { cat "$work/gst-launch.log"; fail "gst-launch-1.0 tz3src failed with the installed plugin"; }
  [ "$(grep -c 'chain .*(6144 bytes' "$work/gst-launch.log")" = 20 ] ||
    { cat "$work/gst-launch.log"; fail "gst-launch-1.0 tz3src num-buffers=20 did not hand on 20 images"; }
  echo "package-check: gst-launch-1.0 tz3src num-buffers=20 ! fakesink: 20 images from the installed plugin"

  # The Python package as installed (byte-compiled by its postinst), and the wheel: each
  # finds the library by name and streams from an emulated camera.
  local stream_check=$PWD/packaging/check/python_stream_check.py
  [ -n "$(find /usr/lib/python3/dist-packages/tz3 -name '*.pyc' -print -quit)" ] ||
    fail "python3-tz3 was not byte-compiled"
  (cd "$work/run" && "${installed[@]}" TZ3_USB_SIM=cameras=2,serial=300,image=64x48 \
    /usr/bin/python3 "$stream_check" --serial 301 --width 64 --height 48) | tee "$work/python.log" ||
    fail "the installed Python package did not stream"
  grep -q "from /usr/lib/python3/dist-packages/tz3/" "$work/python.log" || fail "the installed tz3 was not the one used"
  local wheel=(dist/tz3-"$version"-py3-none-any.whl)
  [ -f "${wheel[0]}" ] || fail "no ${wheel[0]}"
  /usr/bin/python3 -m pip install --quiet --no-deps --no-index --root-user-action=ignore --target "$work/wheel" "${wheel[0]}"
  (cd "$work/run" && "${installed[@]}" TZ3_USB_SIM=serial=9,image=64x48 PYTHONPATH="$work/wheel" \
    /usr/bin/python3 "$stream_check" --serial 9 --width 64 --height 48) | tee "$work/wheel.log" ||
    fail "the wheel's package did not stream"
  grep -q "from $work/wheel/tz3/" "$work/wheel.log" || fail "the wheel's tz3 was not the one used"

  local application
  for application in com.veq.vrdmon com.veq.tz3view; do
    [ -f "/usr/share/applications/$application.desktop" ] || fail "no desktop entry $application.desktop"
    desktop-file-validate "/usr/share/applications/$application.desktop"
    appstreamcli validate --no-net --pedantic "/usr/share/metainfo/$application.metainfo.xml"
  done

  DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq "${packages[@]}" >/dev/null
  installed_packages=()
  local left
  left=$(while IFS= read -r path; do if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi; done <"$work/installed-files")
  [ -z "$left" ] || fail "left after removing the packages: $left"
  ! ldconfig -p | grep -q Tz3_Usb || fail "the dynamic loader still knows libTz3_Usb after removal"
  [ ! -e /usr/lib/python3/dist-packages/tz3 ] || fail "left after removal: $(find /usr/lib/python3/dist-packages/tz3)"
  ! ls /etc/udev/rules.d/*tz3* /usr/lib/udev/rules.d/*tz3* /lib/udev/rules.d/*tz3* 2>/dev/null ||
    fail "a udev rule of ours is left"
  echo "package-check: Debian packages installed, tried and removed ($(wc -l <"$work/installed-files") files): ${packages[*]}"
}

# False only when the kernel refuses to run the 32-bit Wine loader ("Exec format error");
# a missing or broken Wine is left to the checks below, which fail with their reason.
runs_32bit_programs() {
  local out
  out=$(/usr/lib/wine/wine --version </dev/null 2>&1) && return 0
  [[ "$out" != *"Exec format error"* ]]
}

# What a machine that cannot run 32-bit x86 programs (a kernel without IA32 emulation:
# the 32-bit Wine loader fails with "Exec format error") can still try: the zip's 64-bit
# programs and DLL, with a 64-bit host program built against its header. The installer
# (a 32-bit program) and the 32-bit DLL are then not tried, and this says so.
windows_64bit_only() {
  local zip wine64=/usr/lib/wine/wine64 server=/usr/lib/wine/wineserver
  zip=$(windows_file windows.zip)
  [ -f "$zip" ] || fail "no $zip"
  [ -x "$server" ] || server=$(command -v wineserver)
  echo "package-check: NOT TRIED on this machine, which cannot run 32-bit programs: the installer's silent" \
    "install and uninstall, and the 32-bit Tz3_Usb.dll (they need the 32-bit Wine loader)"
  export WINEPREFIX="$PWD/build/windows-dist/wineprefix-zip"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  rm -rf "$WINEPREFIX" "$work/zip"
  "$wine64" wineboot -i </dev/null >/dev/null 2>&1
  "$server" -w
  python3 -m zipfile -e "$zip" "$work/zip"
  local file
  for file in vrdmon.exe vrdmon-cli.exe tz3-grab.exe tz3-view.exe Tz3_Usb.dll x86/Tz3_Usb.dll include/tz3_usb.h \
    driver/tz3-camera.inf README.md LICENSE.txt lib/libTz3_Usb.dll.a lib/Tz3_Usb.def x86/lib/libTz3_Usb.dll.a; do
    [ -f "$work/zip/$file" ] || fail "the zip lacks $file"
  done
  windows_programs_own_resources "$work/zip"
  (cd "$work/zip" && TZ3_USB_SIM=1 "$wine64" vrdmon-cli.exe program </dev/null >"$work/program.log") ||
    { cat "$work/program.log"; fail "vrdmon-cli.exe program from the zip failed"; }
  tail -n 3 "$work/program.log"
  mkdir -p "$work/host-x86_64"
  x86_64-w64-mingw32-gcc -Wall -Werror -I"$work/zip/include" -o "$work/host-x86_64/installed_host.exe" \
    packaging/check/installed_host.c
  cp "$work/zip/Tz3_Usb.dll" "$work/host-x86_64/"
  (cd "$work/host-x86_64" && TZ3_USB_SIM=1 "$wine64" installed_host.exe </dev/null) ||
    fail "the x86_64 host program failed with the zip's Tz3_Usb.dll"
  # A host that links instead, through the zip's import library.
  printf '#include <tz3_usb.h>\nint main(void) { void* h = 0; return Open_Cam(0, &h) != 0 || Close_Cam(&h) != 0; }\n' \
    >"$work/host-x86_64/linked_host.c"
  x86_64-w64-mingw32-gcc -Wall -Werror -I"$work/zip/include" -o "$work/host-x86_64/linked_host.exe" \
    "$work/host-x86_64/linked_host.c" -L"$work/zip/lib" -lTz3_Usb
  (cd "$work/host-x86_64" && TZ3_USB_SIM=1 "$wine64" linked_host.exe </dev/null) ||
    fail "a host linked with the zip's lib/libTz3_Usb.dll.a failed"
  "$server" -k 2>/dev/null || true
  echo "package-check: Windows zip: vrdmon-cli.exe program and a 64-bit host program ran (32-bit parts not tried, see above)"
}

# The window programs each carry an icon and a manifest of their own (not a copy of
# another's).
windows_programs_own_resources() {
  local program manifests=()
  for program in vrdmon tz3-view; do
    wrestool -l --type=14 "$1/$program.exe" | grep -q . || fail "$program.exe has no icon"
    wrestool -x --raw --type=24 --name=1 "$1/$program.exe" >"$work/$program.manifest"
    grep -q "name=\"VEQ.VRDUtility.$program\"" "$work/$program.manifest" || fail "$program.exe has no manifest of its own"
    manifests+=("$work/$program.manifest")
  done
  ! cmp -s "${manifests[@]}" || fail "vrdmon.exe and tz3-view.exe carry the same manifest"
  echo "package-check: vrdmon.exe and tz3-view.exe carry their icons and their own manifests"
}

# The shortcuts start in the user's documents, never in a folder the uninstaller removes:
# the working folder is the output folder when CreateShortcut runs, so the script's last
# output folder before each shortcut is what a user's program starts in. (Checked in the
# script: the installer itself runs only on a machine that runs 32-bit programs.)
shortcut_start_folders() {
  awk '/^ *(SetOutPath|StrCpy \$OUTDIR) / { folder = $0 }
       /^ *CreateShortcut / { print folder }' packaging/windows/installer.nsi >"$work/start-folders"
  [ "$(wc -l <"$work/start-folders")" = 2 ] || fail "expected two Start-menu shortcuts in installer.nsi"
  if grep -v 'StrCpy \$OUTDIR "${SHORTCUT_START_FOLDER}"' "$work/start-folders"; then
    fail "a shortcut starts in another folder than the user's documents"
  fi
  grep -q '^!define SHORTCUT_START_FOLDER "%USERPROFILE%\\Documents"$' packaging/windows/installer.nsi ||
    fail "the shortcuts' start folder is not the user's documents"
  echo "package-check: both Start-menu shortcuts start in %USERPROFILE%\\Documents"
}

windows() {
  local installer
  installer=$(windows_file setup.exe)
  shortcut_start_folders
  if ! runs_32bit_programs; then
    windows_64bit_only
    return
  fi
  # A prefix of its own, made afresh: a 64-bit Windows. The installer is a 32-bit program
  # (wine32); winemenubuilder is off so that the Start-menu entry makes no desktop file
  # in the user's home.
  export WINEPREFIX="$PWD/build/windows-dist/wineprefix-installer"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  local wine64=/usr/lib/wine/wine64 wine32=/usr/lib/wine/wine server=/usr/lib/wine/wineserver
  [ -x "$wine32" ] || fail "32-bit Wine is missing: bash scripts/install-deps.sh package"
  [ -x "$server" ] || server=$(command -v wineserver)
  rm -rf "$WINEPREFIX"
  "$wine64" wineboot -i </dev/null >/dev/null 2>&1
  "$server" -w
  local folder="$WINEPREFIX/drive_c/Program Files/VRD Utility"
  local entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/VRD Utility Firmware Programmer.lnk"
  local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VRD Utility'

  "$wine32" "$installer" /S </dev/null || fail "the silent install failed"
  "$server" -w
  local file
  for file in vrdmon.exe vrdmon-cli.exe tz3-grab.exe tz3-view.exe Tz3_Usb.dll x86/Tz3_Usb.dll include/tz3_usb.h \
    driver/tz3-camera.inf README.md LICENSE.txt uninstall.exe; do
    [ -f "$folder/$file" ] || fail "the installer did not install $file"
  done
  windows_programs_own_resources "$folder"
  [ -f "$entry" ] || fail "no Start-menu entry"
  "$wine64" reg query "$key" /v UninstallString </dev/null | tr -d '\r' | grep -q 'uninstall.exe' ||
    fail "no uninstall key"
  TZ3_USB_SIM=1 "$wine64" 'C:\Program Files\VRD Utility\vrdmon-cli.exe' program </dev/null >"$work/program.log" ||
    { cat "$work/program.log"; fail "the installed vrdmon-cli.exe program failed"; }
  tail -n 3 "$work/program.log"
  # A host program of each kind, built against the installed header, with the installed
  # DLL of its kind copied beside it (as the README tells host programs to do).
  local kind compiler dll runner
  for kind in x86_64 i686; do
    if [ "$kind" = x86_64 ]; then dll="$folder/Tz3_Usb.dll" runner=$wine64; else dll="$folder/x86/Tz3_Usb.dll" runner=$wine32; fi
    compiler=$kind-w64-mingw32-gcc
    mkdir -p "$work/host-$kind"
    "$compiler" -Wall -Werror -I"$folder/include" -o "$work/host-$kind/installed_host.exe" packaging/check/installed_host.c
    cp "$dll" "$work/host-$kind/"
    (cd "$work/host-$kind" && TZ3_USB_SIM=1 "$runner" installed_host.exe </dev/null) ||
      fail "the $kind host program failed with the installed $(basename "$(dirname "$dll")")/Tz3_Usb.dll"
  done
  "$server" -w

  "$wine32" 'C:\Program Files\VRD Utility\uninstall.exe' /S </dev/null || fail "the silent uninstall failed"
  "$server" -w
  [ ! -e "$folder" ] || fail "left after uninstalling: $(find "$folder")"
  [ ! -e "$entry" ] || fail "the Start-menu entry is left"
  if "$wine64" reg query "$key" </dev/null >/dev/null 2>&1; then fail "the uninstall key is left"; fi
  "$server" -k 2>/dev/null || true
  echo "package-check: Windows installer installed silently, vrdmon-cli.exe program ran, uninstalled silently"
}

# A release made from given inputs carries them: the packet byte for byte in every
# program that embeds it, the identifiers in the udev rule, the INF and what the
# programs look for.
inputs() {
  [ -f "$packet" ] && [[ "$usb_ids" =~ ^[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}$ ]] ||
    fail "inputs: give --packet FILE and --usb-ids VVVV:PPPP as package.sh was given them"
  local vendor=${usb_ids%:*} product=${usb_ids#*:} deb
  vendor=${vendor,,} product=${product,,}
  mkdir -p "$work/debs"
  for deb in dist/*.deb; do dpkg-deb -x "$deb" "$work/debs"; done
  local root=$work/debs
  carries_packet() { python3 -c 'import sys; sys.exit(open(sys.argv[2], "rb").read() not in open(sys.argv[1], "rb").read())' "$1" "$packet"; }
  local program
  for program in "$root/usr/bin/vrdmon-cli" "$root/usr/bin/vrdmon"; do
    carries_packet "$program" || fail "$(basename "$program") does not carry $packet"
  done
  grep -q "ATTR{idVendor}==\"$vendor\", ATTR{idProduct}==\"$product\"" "$root/usr/lib/udev/rules.d/60-tz3-camera.rules" ||
    fail "the udev rule does not name $vendor:$product"
  # What the installed programs look for: list names the identifiers when no camera is there.
  local out
  out=$(env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu" "$root/usr/bin/vrdmon-cli" list 2>&1 || true)
  [[ "$out" == *"$vendor:$product"* ]] || fail "vrdmon-cli list does not look for $vendor:$product: $out"
  env -i PATH=/usr/bin:/bin "$root/usr/bin/vrdmon-cli" packet-info | sed -n 's/^  version/  packet: version/p'

  local zip
  zip=$(windows_file windows.zip)
  python3 -m zipfile -e "$zip" "$work/zip"
  for program in vrdmon.exe vrdmon-cli.exe; do
    carries_packet "$work/zip/$program" || fail "$program does not carry $packet"
  done
  grep -qF "USB\\VID_${vendor^^}&PID_${product^^}" "$work/zip/driver/tz3-camera.inf" ||
    fail "tz3-camera.inf does not name VID_${vendor^^}&PID_${product^^}"
  echo "package-check: the release carries $(basename "$packet") and the USB identifiers $vendor:$product" \
    "(vrdmon, vrdmon-cli, their .exe, the udev rule, the INF)"
}

for step in "${steps[@]}"; do
  start=$(date +%s)
  case "$step" in
    library-tests) library_tests ;;
    debian) debian ;;
    windows) windows ;;
    inputs) inputs ;;
    *) fail "unknown step $step" ;;
  esac
  echo "package-check: $step took $(($(date +%s) - start)) s"
done
