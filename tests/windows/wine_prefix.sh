#!/bin/sh
# Test fixture: creates the private Wine prefix the Windows tests run in
# (once; later runs reuse it) and seeds the registry values the registry
# test reads, in both views and under both roots.
set -eu
prefix=$1
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
fi

add() { wine reg add "$@" /f >/dev/null; }
k='Software\ZorvaneLauncherTest'
# Current user and machine both have the value: the first root wins.
add "HKCU\\$k\\Both" /v main /d 'C:\User' /reg:64
add "HKLM\\$k\\Both" /v main /d 'C:\Machine' /reg:64
# The user's key exists without the value: the machine's value is read.
add "HKCU\\$k\\KeyOnly" /v other /d 'x' /reg:64
add "HKLM\\$k\\KeyOnly" /v main /d 'C:\FromMachine' /reg:64
# Only in the 32-bit view.
add "HKLM\\$k\\Only32" /v main /d 'C:\Only32' /reg:32
# A number and a default value.
add "HKCU\\$k\\Kinds" /v count /t REG_DWORD /d 42 /reg:64
add "HKCU\\$k\\Kinds" /ve /d 'default text' /reg:64
# No debugger starts for a crashed program (Wine's default starts winedbg,
# which replaces the crash's exit code): it ends with the exception's code,
# as on Windows.
add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /reg:64
add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /reg:64
wineserver -w
