#!/usr/bin/env bash
# Builds everything users install into dist/ and prints what it made:
#   Linux    the Debian packages (the dist preset, CPack's DEB generator), checked by lintian,
#            and the Python package's wheel (tz3-<version>-py3-none-any.whl)
#   Windows  the 64-bit programs and Tz3_Usb.dll (windows-dist), the 32-bit Tz3_Usb.dll
#            (windows-i686), a zip of them and an NSIS installer
#   bash scripts/package.sh [linux|windows]...   (both by default)
# scripts/package-check.sh then tries them (CI runs both, for the Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh package
source scripts/compiler-cache.sh
# Warnings are not errors here, in CI neither: the other legs hold the code to that. At
# -O3, GCC 12 warns about code inside libstdc++ it has inlined (-Wstringop-overread,
# -Warray-bounds in std::vector and std::equal) that no debug build sees.
configure() { cmake --preset "$1" -DTZ3_WARNINGS_AS_ERRORS=OFF >/dev/null; }

parts=("$@")
if ((${#parts[@]} == 0)); then parts=(linux windows); fi
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }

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
cmake --build --preset windows-dist
configure windows-i686
cmake --build --preset windows-i686 --target Tz3_Usb

stage=build/windows-dist/stage
rm -rf "$stage"
cmake --install build/windows-dist --prefix "$stage" --strip >/dev/null
mkdir -p "$stage/x86"
i686-w64-mingw32-strip -o "$stage/x86/Tz3_Usb.dll" build/windows-i686/bin/Tz3_Usb.dll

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

zip_name="vrd-utility-$version-windows.zip"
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

installer_name="vrd-utility-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DLISTS="$PWD/$lists" -DSIZE_KB="$(du -sk "$stage" | cut -f1)" \
  -DOUTFILE="$PWD/dist/$installer_name" packaging/windows/installer.nsi
fi

echo
echo "package: made in dist/:"
find dist -maxdepth 1 -type f -printf '  %-48f %10s bytes\n' | LC_ALL=C sort
if wants windows; then
  echo "package: Windows programs and libraries in $zip_name:"
  (cd "$stage" && find . -type f \( -name '*.exe' -o -name '*.dll' \) -printf '  %-48P %10s bytes\n' | LC_ALL=C sort)
fi
