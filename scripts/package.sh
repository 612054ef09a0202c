#!/usr/bin/env bash
# Builds everything users install into dist/ and prints what it made:
#   Linux    the Debian packages (the dist preset, CPack's DEB generator), checked by lintian,
#            and the Python package's wheel (tz3-<version>-py3-none-any.whl)
#   Windows  the 64-bit programs and Tz3_Usb.dll (windows-dist), the 32-bit Tz3_Usb.dll
#            (windows-i686), a zip of them and an NSIS installer
#   bash scripts/package.sh [--packet FILE] [--usb-ids VVVV:PPPP] [linux|windows]...
# --packet: the update packet the programs carry; without it they carry the generated
# stand-in, which updates emulated cameras only, and everything made is marked as such.
# --usb-ids: the camera's USB vendor and product identifiers (default 1209:0001, a
# placeholder that no camera carries). A release for real cameras needs both; both are
# checked before anything is built.
# Each preset's build folder is configured with exactly these inputs on every run, so a
# tree built for one release never carries its packet into another, and a release with
# another packet or other identifiers rebuilds only what they reach: the embedded packet
# and the programs that carry it, the identifiers' object and what links it, the udev
# rule and the INF.
# scripts/package-check.sh then tries what was made (CI runs both).
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: bash scripts/package.sh [--packet FILE] [--usb-ids VVVV:PPPP] [linux|windows]..."
packet="" usb_ids=1209:0001 parts=()
while (($#)); do
  case "$1" in
    --packet | --usb-ids)
      (($# >= 2)) || { echo "package: $1 needs a value; $usage" >&2; exit 2; }
      if [ "$1" = --packet ]; then packet=$2; else usb_ids=$2; fi
      shift 2 ;;
    linux | windows) parts+=("$1"); shift ;;
    *) echo "package: unknown argument '$1'; $usage" >&2; exit 2 ;;
  esac
done
if ((${#parts[@]} == 0)); then parts=(linux windows); fi
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

# The inputs' form first: nothing is installed or built for a mistyped command line.
if ! [[ "$usb_ids" =~ ^[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}$ ]]; then
  echo "package: --usb-ids takes the vendor and product identifiers as VVVV:PPPP, four hexadecimal digits each (lsusb shows them), not '$usb_ids'" >&2
  exit 2
fi
if [ -n "$packet" ]; then
  [ -f "$packet" ] && [ -r "$packet" ] || { echo "package: --packet $packet: no readable file" >&2; exit 2; }
  packet=$(realpath "$packet")
fi
inputs=(-DTZ3_UPDATE_PACKET="$packet" -DTZ3_USB_VENDOR_ID="${usb_ids%:*}" -DTZ3_USB_PRODUCT_ID="${usb_ids#*:}")

bash scripts/install-deps.sh package
source scripts/compiler-cache.sh
# Warnings are not errors here, in CI neither: the other legs hold the code to that. At
# -O3, GCC 12 warns about code inside libstdc++ it has inlined (-Wstringop-overread,
# -Warray-bounds in std::vector and std::equal) that no debug build sees.
configure() { cmake --preset "$1" -DTZ3_WARNINGS_AS_ERRORS=OFF "${inputs[@]}" >/dev/null; }

# The packet, before anything that carries it is built: the programmer's own check,
# built alone (check_update_packet embeds no packet).
configure dist
packet_kind=stand-in
if [ -n "$packet" ]; then
  cmake --build --preset dist --target check_update_packet >/dev/null
  packet_kind=$(build/dist/buildtools/check_update_packet "$packet") || exit 3
fi
# release_version, release_stand_in: what the build makes of the packet.
source build/dist/packaging/release.env
if [ "$packet_kind" = stand-in ] && [ "$release_stand_in" != 1 ]; then
  echo "package: $packet is a stand-in packet, but the build takes it for firmware" >&2
  exit 3
fi

# Said at the start and again at the end, where it is seen after the build's output.
warn_about_inputs() {
  if [ "$release_stand_in" = 1 ]; then
    cat >&2 <<EOF
package: ==================================================================================
package: STAND-IN RELEASE $release_version: the programs carry the generated stand-in update
package: packet, NOT FIRMWARE. They update emulated cameras only and refuse every real camera.
package: Do not ship these files for real cameras. A release for real cameras is built with
package:   bash scripts/package.sh --packet <the update packet file> --usb-ids <VVVV:PPPP>
package: ==================================================================================
EOF
  fi
  if [ "${usb_ids,,}" = 1209:0001 ]; then
    echo "package: the USB identifiers are the placeholder 1209:0001, which no camera carries: the programs find no real camera (--usb-ids VVVV:PPPP)" >&2
  fi
}
warn_about_inputs

rm -rf dist
mkdir -p dist

# --- Debian packages ---------------------------------------------------------------------
if wants linux; then
configure dist
cmake --build --preset dist
rm -rf build/dist/packages
(cd build/dist && cpack -G DEB >/dev/null)
cp build/dist/packages/*.deb dist/
# Errors fail the build; the warnings kept are listed in docs/packaging.md.
lintian --fail-on error dist/*.deb

# The wheel, from the package the dist build assembled (its generated modules included),
# made offline by Debian's setuptools and wheel.
wheel_source=build/dist/python-wheel
rm -rf "$wheel_source"
mkdir -p "$wheel_source"
cp -r build/dist/python/tz3 build/dist/python/pyproject.toml "$wheel_source/"
find "$wheel_source" -name __pycache__ -prune -exec rm -rf {} +
/usr/bin/python3 -m pip wheel --quiet --no-deps --no-build-isolation --no-index -w dist "$wheel_source"
fi

# --- Windows -------------------------------------------------------------------------------
if wants windows; then
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
configure windows-dist
windows_release=$(cat build/windows-dist/packaging/release.env)
[ "$windows_release" = "$(cat build/dist/packaging/release.env)" ] ||
  { echo "package: the Windows build is not the same release: $windows_release" >&2; exit 1; }
# In file names the stand-in's mark reads "-standin".
file_version=${release_version/\~/-}
cmake --build --preset windows-dist
configure windows-i686
cmake --build --preset windows-i686 --target Tz3_Usb

stage=build/windows-dist/stage
rm -rf "$stage"
cmake --install build/windows-dist --prefix "$stage" --strip >/dev/null
mkdir -p "$stage/x86/lib"
i686-w64-mingw32-strip -o "$stage/x86/Tz3_Usb.dll" build/windows-i686/bin/Tz3_Usb.dll
# The 32-bit DLL's import library, for 32-bit hosts that link (the .def in lib\ serves both).
cp build/windows-i686/usblib/libTz3_Usb.dll.a "$stage/x86/lib/"

# The programs and both DLLs import system DLLs only (the GCC runtime is linked in), and
# each carries the version resource with the build's version.
for binary in "$stage"/*.exe "$stage"/*.dll "$stage"/x86/*.dll; do
  strings -el "$binary" | grep -qx "$version" || { echo "package: $binary has no version resource $version" >&2; exit 1; }
  foreign=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p' |
    grep -viE '^(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|ole32|oleaut32|setupapi|winusb|ws2_32|msvcrt|ntdll|bcrypt|shlwapi|version|api-ms-win-.*)\.dll$' || true)
  if [ -n "$foreign" ]; then
    echo "package: $binary imports non-system DLLs: $foreign" >&2
    exit 1
  fi
done

# vrdmon.exe and tz3-view.exe carry the icon of their Linux packages and each its own
# application manifest.
for program in vrdmon tz3-view; do
  wrestool -l --type=14 "$stage/$program.exe" | grep -q . || { echo "package: $program.exe has no icon" >&2; exit 1; }
  wrestool -x --raw --type=24 --name=1 "$stage/$program.exe" | grep -q "name=\"VEQ.VRDUtility.$program\"" ||
    { echo "package: $program.exe does not carry its own manifest" >&2; exit 1; }
done

zip_name="vrd-utility-$file_version-windows.zip"
(cd "$stage" && zip -qrX "../../../dist/$zip_name" .)

# makensis takes the installed tree as two lists: the files to install (with the folder
# each goes to) and, in reverse, what the uninstaller removes.
lists=build/windows-dist/nsis
rm -rf "$lists"
mkdir -p "$lists"
stage_abs=$(cd "$stage" && pwd)
(
  cd "$stage"
  find . -type f | sed 's|^\./||' | LC_ALL=C sort >"$OLDPWD/$lists/files.txt"
  find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r >"$OLDPWD/$lists/folders.txt"
)
windows_path() { printf '%s' "$1" | tr / '\\'; }
{
  previous=""
  while IFS= read -r file; do
    folder=$(dirname "$file")
    if [ "$folder" != "$previous" ]; then
      if [ "$folder" = "." ]; then echo 'SetOutPath "$INSTDIR"'; else echo "SetOutPath \"\$INSTDIR\\$(windows_path "$folder")\""; fi
      previous=$folder
    fi
    echo "File \"$stage_abs/$file\""
  done <"$lists/files.txt"
} >"$lists/files.nsh"
{
  while IFS= read -r file; do echo "Delete \"\$INSTDIR\\$(windows_path "$file")\""; done <"$lists/files.txt"
  while IFS= read -r folder; do echo "RMDir \"\$INSTDIR\\$(windows_path "$folder")\""; done <"$lists/folders.txt"
} >"$lists/unfiles.nsh"

installer_name="vrd-utility-$file_version-setup.exe"
stand_in=()
if [ "$release_stand_in" = 1 ]; then stand_in=(-DSTAND_IN); fi
makensis -V2 -DVERSION="$version" -DLISTS="$PWD/$lists" -DSIZE_KB="$(du -sk "$stage" | cut -f1)" \
  -DLICENSE_FILE="$stage_abs/LICENSE.txt" "${stand_in[@]}" -DOUTFILE="$PWD/dist/$installer_name" \
  packaging/windows/installer.nsi
fi

echo
echo "package: made in dist/:"
find dist -maxdepth 1 -type f -printf '  %-48f %10s bytes\n' | LC_ALL=C sort
if wants windows; then
  echo "package: Windows programs and libraries in $zip_name:"
  (cd "$stage" && find . -type f \( -name '*.exe' -o -name '*.dll' \) -printf '  %-48P %10s bytes\n' | LC_ALL=C sort)
fi
warn_about_inputs
