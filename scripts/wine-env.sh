# Sourced by the Wine helpers: the environment every Windows process of this project runs in.
VOR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEARCH=win64
export WINEPREFIX=${WINEPREFIX:-$VOR_ROOT/build/wine/prefix}
# Plain -all would hide a missing DLL (exit 53, no message).
export WINEDEBUG=${WINEDEBUG:--all,err+module}
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
# DirectSound needs an ALSA device: a null one.
export ALSA_CONFIG_PATH=$VOR_ROOT/scripts/alsa-null.conf
VOR_WINE=/usr/lib/wine/wine64
VOR_WINESERVER=/usr/lib/wine/wineserver
source "$VOR_ROOT/scripts/realtime.sh"
# The Wine server stands in for the Windows kernel: every call a Windows program makes waits for it. On a
# loaded machine an ordinary-priority server waits for the processor behind the load, and the programs
# stall for seconds (lost UDP answers, late menus). A real-time server runs as soon as it is woken.
vor_wineserver() { vor_realtime "$VOR_WINESERVER" "$@"; }
