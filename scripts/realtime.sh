# Sourced: the test machine's stand-ins for the operating system and its devices (Wine's server, the X
# display, the test's mouse and keyboard) run at real-time priority (SCHED_FIFO 1) where the machine
# allows that, so that a loaded machine delays the programs under test, not the world they run in.
# vor_rt is the command prefix for that (empty where it is not allowed); vor_realtime runs a program so.
if chrt -f 1 true 2>/dev/null; then vor_rt=(chrt -f 1); else vor_rt=(); fi
vor_realtime() { "${vor_rt[@]}" "$@"; }
