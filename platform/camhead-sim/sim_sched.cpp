#include "camhead/sched.h"

namespace camhead {

// The simulated head shares its machine with the viewer, the tests and builds: real-time threads that
// compress its pictures would take the processors from everything else, its own VISCA and NDI threads
// included. They keep the normal priority.
bool set_realtime_priority(int) { return true; }

} // namespace camhead
