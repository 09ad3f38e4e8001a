// Calls onto the UI thread.
//
// Only the UI thread (the thread that runs the window library's main loop)
// touches windows. Any other thread hands it a function object: without
// waiting (callOnUiThreadAsync, which takes the object over and deletes it
// after it has run) or waiting until it has run (callOnUiThreadSync; the
// caller then reads the result from its own object). Queued calls run on
// the UI thread one at a time, in the order they were posted, through one
// private window-library event type and a hidden handler on the
// application object; posting happens with simulated interrupts disabled.
//
// On the UI thread itself a synchronous call runs at once; so does an
// asynchronous one while events are not directed to the event thread
// (start-up and shutdown). Once shutdown has begun, calls are dropped
// unrun. A waiting caller is always let go: its status says whether the
// function completed, was dropped (shutdown, or no application object) or
// ended in an exception, which then goes on to the application's main-loop
// handler on the UI thread. A dropped asynchronous function is deleted.
// A kernel thread gives up the simulated processor while it waits.
#pragma once

#include "util/FunctionWithResult.h"

#include <functional>
#include <string>

namespace tarnel {

enum class UiCallStatus {
    Completed,  // run() returned
    Dropped,    // not run: shutdown had begun or there is no UI thread loop
    Failed,     // run() ended in an exception
};

// True on the thread that runs the window library's main loop.
bool isUiThread();

// Takes `function` over; it runs on the UI thread and is deleted.
void callOnUiThreadAsync(FunctionWithResultBase* function);

// Runs `function` on the UI thread and waits until it has run (or has been
// dropped). A call from the event thread while it delivers events is a
// fatal assertion; ignored, the call goes on and waits.
UiCallStatus callOnUiThreadSync(FunctionWithResultBase& function);

// Runs a plain function on the UI thread and waits.
UiCallStatus callFunctionOnUiThreadSync(std::function<void()> function);

// Runs `function` on the UI thread and returns its text; the empty text
// when the call did not complete.
std::string callFunctionOnUiThreadSyncForResult(std::function<std::string()> function);

// Lets the window library process the messages and events it has pending
// (the start-up does this before events go to the event thread).
void processPendingUiMessages();

// Has the window library send its idle and update-UI events only to the
// windows marked for them (wxWS_EX_PROCESS_IDLE, wxWS_EX_PROCESS_UI_UPDATES)
// instead of to every window at every idle pass, which follows each queued
// UI call. The program sets this at start-up.
void sendIdleEventsToMarkedWindowsOnly();

} // namespace tarnel
