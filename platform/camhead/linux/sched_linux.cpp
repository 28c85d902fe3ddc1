/*
 * Puts the calling thread under SCHED_FIFO at the highest FIFO priority less `offset`; true when
 * accepted.
 */
#include "camhead/sched.h"

#include <pthread.h>
#include <sched.h>

namespace camhead {

bool set_realtime_priority(int offset)
{
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO) - offset;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace camhead
