// Calls into the program's main thread from other threads, and the program-wide exception hook.
// A message-only window of the main thread is woken for each queued call; the main thread runs the
// calls from its message loop, or while it waits for another thread through WaitServicing.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <exception>
#include <functional>

namespace MainThreadSync {

// Makes the calling thread the main thread and creates its window. The program calls it first thing
// on its main thread; later calls do nothing.
void Initialize();
bool IsMainThread();
// Runs Method in the main thread and waits for it; an exception it raises is raised again here.
// On the main thread (or before Initialize) Method runs at once. When Abandon (an event) is set
// first, the wait ends: a call not yet started is dropped, one running finishes on its own.
void Synchronize(const std::function<void()>& Method, HANDLE Abandon = nullptr);
// Runs the queued calls (main thread only); True when one ran.
bool CheckSynchronize();
// Waits until Handle is signalled; on the main thread queued calls keep running meanwhile, so a
// thread waiting in Synchronize can finish.
void WaitServicing(HANDLE Handle);

}  // namespace MainThreadSync

// Where an exception that ended an operation of a worker thread is reported: the program installs
// its handler (a log line or a message box); by default the text goes to the debugger and stderr.
void SetApplicationExceptionHandler(std::function<void(const std::exception&)> Handler);
void HandleApplicationException(const std::exception& E);
