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
