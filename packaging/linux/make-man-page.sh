#!/bin/sh
# Makes the gzipped man page of a program from its own --help with help2man; the help of
# each subcommand that --help lists goes into a SUBCOMMANDS section. The version is the
# build's, so the page does not depend on what --version prints.
#   make-man-page.sh HELP2MAN PROGRAM VERSION "one-line description" OUT.1.gz
set -eu
help2man=$1 program=$2 version=$3 description=$4 out=$5
# The program runs by its name, so that its help says "Usage: name", not the build's path;
# a Qt program prints its help without a display.
name=$(basename "$program")
PATH="$(dirname "$program"):$PATH"
export PATH QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

include=""
subcommands=$("$name" --help 2>&1 | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
if [ -n "$subcommands" ]; then
  {
    echo "[SUBCOMMANDS]"
    for subcommand in $subcommands; do
      echo ".SS $subcommand"
      echo ".nf"
      # Backslashes and lines that begin with a dot or quote would be read as troff.
      "$name" "$subcommand" --help 2>&1 | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
      echo ".fi"
    done
  } >"$work/include"
  include="--include=$work/include"
fi

# shellcheck disable=SC2086
"$help2man" --no-info --no-discard-stderr --version-string="$version" --name="$description" \
  $include --output="$work/page.1" "$name"
gzip -9n <"$work/page.1" >"$out.tmp"
mv "$out.tmp" "$out"
