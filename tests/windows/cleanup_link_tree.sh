#!/bin/sh
# Test fixture: a mod whose extra folder holds a Unix symbolic link to a
# folder outside the mod, made from the Linux side. Wine cannot make
# junctions or directory links itself (mklink /J and CreateSymbolicLinkW
# report success and create nothing; FSCTL_SET_REPARSE_POINT is not
# supported). It shows such a link as a reparse point, but cannot read it
# (FSCTL_GET_REPARSE_POINT: ERROR_NOT_A_REPARSE_POINT) nor remove it as a
# link (RemoveDirectoryW: ERROR_DIR_NOT_EMPTY).
#   mods/@mod/addons/junk/link -> outside
set -eu
root=$1
rm -rf "$root"
mkdir -p "$root/mods/@mod/addons/sub" "$root/mods/@mod/addons/junk" "$root/outside/deeper"
echo a >"$root/mods/@mod/addons/a.pbo"
echo b >"$root/mods/@mod/addons/sub/b.pbo"
echo m >"$root/mods/@mod/mod.cpp"
echo x >"$root/mods/@mod/addons/junk/x.txt"
echo keep >"$root/outside/keep.txt"
echo keep2 >"$root/outside/deeper/keep2.txt"
ln -s ../../../../outside "$root/mods/@mod/addons/junk/link"
