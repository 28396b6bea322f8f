#!/bin/sh
# Test fixture: a directory tree with Unix symbolic links, made from the Linux
# side because Wine cannot create directory links itself (CreateSymbolicLinkW
# reports success and creates nothing, junctions are refused). Wine follows
# these links like directory links on Windows.
#   top/a/b/up      -> top           (a loop to an ancestor)
#   top/a/same_b    -> top/a/b       (a second path to one directory)
#   top/out         -> outside       (a directory outside the tree)
# A link to nothing is left out: Wine hides dangling links from listings.
set -eu
root=$1
rm -rf "$root"
mkdir -p "$root/top/a/b" "$root/top/c" "$root/outside"
echo b >"$root/top/a/b/file_b.txt"
echo c >"$root/top/c/file_c.txt"
echo o >"$root/outside/file_o.txt"
ln -s ../.. "$root/top/a/b/up"
ln -s b "$root/top/a/same_b"
ln -s ../outside "$root/top/out"
