#!/bin/sh
# Prepares the wine prefix the test programs share: the null display driver,
# so dialogs can be made without an X server. The first program to open the
# desktop fixes its driver for every other one, so the server is waited out
# here and all later programs start on a desktop made with this setting.
# Usage: wine-prefix-setup.sh PREFIX_DIR
prefix="$1"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || exit 1
/usr/lib/wine/wineserver -w
