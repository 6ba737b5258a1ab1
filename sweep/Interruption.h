#pragma once

// Stopping a sweep cleanly. SIGINT and SIGTERM only set a flag: the runs in
// progress see it in their step loop and give up, the finished ones are
// written whole, and the program ends with 128 + the signal's number.
// SIGPIPE is ignored so that a closed standard output shows as EPIPE on the
// write, which stops the sweep the same way.

// Installs the handlers; call once, before any thread starts. It also reads
// the test hook below, and ends the program with status 2 if that is set to
// something it cannot read.
void InstallInterruptionHandlers();

// Test hook: with VSM_TEST_SIGNAL_AT_RUN set to "SIGNAL N" (SIGNAL one of
// INT, TERM, KILL; N from 1), the process sends itself that signal as it
// starts its N-th run, so that a test stops a sweep at a set point instead of
// after a wait. Unset, each call costs one load.
void NoteRunStarting();

// True once a signal came or a stop was asked for by a call below; safe
// from any thread, cheap enough for every step.
bool StopRequested();

// The signal that asked to stop (SIGINT, SIGTERM, SIGPIPE), 0 while none did
// or the stop came from RequestStop.
int StopSignal();

// Stops the runs in progress as a signal would, with no signal to report.
void RequestStop();

// Forgets a stop that RequestStop asked for (never a signal's), so that a
// process carrying out one sweep after another can go on after a stopped one.
void WithdrawStopRequest();

// Standard output was closed by its reader: stop as for a signal, quietly.
void StopForClosedOutput();

// Ends the process as the signal's default action would, after the program
// has cleaned up: the parent sees the same status as for a plain program
// killed by it.
[[noreturn]] void EndAsKilledBy(int signal);
