#pragma once

#include <functional>
#include <string_view>

namespace plx::platform::os {

// The signals with which Linux asks a program to end: SIGTERM (kill, the end of a session),
// SIGINT (Ctrl+C) and SIGHUP (the terminal or the session went away).
//
// install_close_signals() takes them over for the rest of the process: each one that arrives is
// handed to the listener on a thread of this module's own (never inside the signal handler), in
// arrival order, instead of ending the process. Signals that arrive before a listener is set are
// kept and handed to it when it is set. Calling it again does nothing. Child processes started
// later get the default handling back when they start another program. False when the signals
// could not be taken over (they then keep ending the process).
bool install_close_signals();

// Replaces the listener. Signals kept so far are handed to the new one at once, on the calling
// thread. The listener must not block for long: later signals wait for it.
void set_close_signal_listener(std::function<void(int signal)> listener);

// "SIGTERM", "SIGINT", "SIGHUP", or "signal <n>" for any other.
std::string signal_name(int signal);

}  // namespace plx::platform::os
