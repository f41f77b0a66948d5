#pragma once

// The engine's side of the close signals that a program installs with
// Zelta::Platform::InstallCloseSignals (Zelta/Platform.h).
namespace Zelta::Platform {

// True once for each close request a signal made since the last call; the
// root's frame update turns it into the window's ordinary close.
bool TakeCloseSignal();

// True while a close request a signal made waits to be taken: a modal
// dialog or message box closes on it and leaves it for the root.
bool CloseSignalPending();

// A write to a pipe or socket whose reader has gone fails (EPIPE) instead of
// ending the program on the spot, silently, by SIGPIPE: its output read by a
// program that quit, a child it talks to that died, the X server gone in the
// middle of a request. The signal is caught and let go, not ignored, so a
// program this one starts has it at its default action.
void CatchBrokenPipes();

}  // namespace Zelta::Platform
