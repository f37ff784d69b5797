#!/usr/bin/env bash
# Installs the files of a staged install (`cmake --install --prefix STAGE`) into
# the server folder DEST. Each file is written under a new name of its own in
# its folder and renamed over the old one, never written in place: a process
# that holds an old program file open for writing (the service's account,
# after an install that gave it the folder) reaches only the old file, never
# the program root runs next. A folder on the way is made here or is a real
# folder of this user's; a link, or a folder of another user's, in its place
# is refused and nothing is written through it.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 STAGE DEST" >&2; exit 2; }
stage=$(cd "$1" && pwd)
dest=$2

folder_of_mine() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ] && return 0
  mkdir -m 755 -- "$1" 2>/dev/null && return 0
  echo "$0: $1 is no folder of $(id -un)'s (a link or another user's): nothing installed through it" >&2
  return 1
}

mkdir -p -- "$dest"
# The server folder may be reached through a link of the operator's (the
# README's /srv/dokara): what is checked from here on is the folder itself.
dest=$(cd "$dest" && pwd -P)
folder_of_mine "$dest"
while IFS= read -r -d '' dir; do
  folder_of_mine "$dest/${dir#./}"
done < <(cd "$stage" && find . -mindepth 1 -type d -print0 | sort -z)
while IFS= read -r -d '' file; do
  rel=${file#./}
  to="$dest/$rel"
  tmp=$(mktemp -p "$(dirname -- "$to")" ".install.XXXXXX")
  cp -- "$stage/$rel" "$tmp"
  chmod -- "$(stat -c %a -- "$stage/$rel")" "$tmp"
  mv -fT -- "$tmp" "$to"
done < <(cd "$stage" && find . -type f -print0)
while IFS= read -r -d '' link; do
  rel=${link#./}
  to="$dest/$rel"
  tmp="$(dirname -- "$to")/.install-link.$$.$RANDOM"
  # ln fails on a name taken meanwhile, never writes through it.
  ln -s -- "$(readlink -- "$stage/$rel")" "$tmp"
  mv -fT -- "$tmp" "$to"
done < <(cd "$stage" && find . -type l -print0)
