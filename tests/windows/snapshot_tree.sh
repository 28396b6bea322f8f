#!/bin/sh
# Test fixture: trees that are not plain in ways Wine cannot make itself, made
# from the Linux side. Each case is a directory holding a mod directory "mod".
#   case_file/mod/dir/{Readme.txt,README.txt}   two files, one name but case
#   case_dir/mod/{Data/,data}                   a directory and a file alike
#   case_dir_lower/mod/{data/,DATA}             the same, the other way round
#   link_dir/mod/alias -> real                  a link to a directory below the top
#   link_file/mod/alias.txt -> real.txt         a link to a file below the top
#   ignored/mod/.synqinfo/{A,a,alias -> ..}     all of it inside an ignored name
#   top_link/mod -> real_mod                    the top itself is a link
set -eu
root=$1
rm -rf "$root"
mkdir -p "$root/case_file/mod/dir" "$root/case_dir/mod/Data" "$root/case_dir_lower/mod/data" \
  "$root/link_dir/mod/real" "$root/link_file/mod" "$root/ignored/mod/.synqinfo" "$root/top_link/real_mod/sub"
echo a >"$root/case_file/mod/dir/Readme.txt"
echo b >"$root/case_file/mod/dir/README.txt"
echo d >"$root/case_dir/mod/data"
echo d >"$root/case_dir_lower/mod/DATA"
echo r >"$root/link_dir/mod/real/file.txt"
ln -s real "$root/link_dir/mod/alias"
echo r >"$root/link_file/mod/real.txt"
ln -s real.txt "$root/link_file/mod/alias.txt"
echo k >"$root/ignored/mod/keep.txt"
echo a >"$root/ignored/mod/.synqinfo/A"
echo a >"$root/ignored/mod/.synqinfo/a"
ln -s .. "$root/ignored/mod/.synqinfo/alias"
echo t >"$root/top_link/real_mod/top.txt"
echo s >"$root/top_link/real_mod/sub/sub.txt"
ln -s real_mod "$root/top_link/mod"
