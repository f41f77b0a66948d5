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
// raising SIGPIPE, which would end the program on the spot, silently: its
// output read by a program that quit, a child it talks to that died, the X
// server gone in the middle of a request.
void IgnoreBrokenPipes();

}  // namespace Zelta::Platform
