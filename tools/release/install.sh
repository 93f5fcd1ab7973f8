#!/bin/sh
# First install of a Moravel release archive into the install folder that its updater uses:
#   <folder>/versions/<version>/   this unpacked archive
#   <folder>/current -> versions/<version>
#   <folder>/rvc-runtime/          conversion runtime files that every version may copy from (the
#                                  runtime itself lives in the user's data folder)
#   <folder>/.install.lock         locked (flock) while an install runs, by this script and by the
#                                  player's updater alike: only one install at a time
# Run it from the unpacked archive: ./install.sh [folder]   (default ~/.local/opt/moravel; a
# player built with another install folder names it in MORAVEL_UPDATER_INSTALL_DIR). Start the
# player as <folder>/current/nabric_music_player; later versions install themselves there.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="${1:-$HOME/.local/opt/moravel}"
name="$(basename "$here")"
version="${name#moravel-}"
version="${version%-linux-x86_64}"
mkdir -p "$root"
exec 9>>"$root/.install.lock"
if ! flock -n 9; then
  echo "install.sh: another install into $root is running (a player's update or install.sh); try again when it has finished" >&2
  exit 1
fi
mkdir -p "$root/versions" "$root/rvc-runtime"
if [ -e "$root/versions/$version" ]; then
  echo "install.sh: $root/versions/$version already exists" >&2
  exit 1
fi
cp -a "$here" "$root/versions/$version"
rm -f "$root/versions/$version/install.sh"
[ -e "$root/versions/$version/rvc-runtime" ] || ln -s ../../rvc-runtime "$root/versions/$version/rvc-runtime"
ln -sfn "versions/$version" "$root/.current.new"
mv -T "$root/.current.new" "$root/current"
echo "Moravel $version installed: $root/current/nabric_music_player"
