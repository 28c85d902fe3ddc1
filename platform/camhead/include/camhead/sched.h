#pragma once
// The scheduling of the head's time-critical threads (video and audio capture, compression).

namespace camhead {

// Gives the calling thread real-time priority (SCHED_FIFO at the highest priority - offset) where
// this machine runs the head's threads so; true when the thread is scheduled as the head needs it.
bool set_realtime_priority(int offset);

} // namespace camhead
