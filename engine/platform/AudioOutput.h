#pragma once

// The sound card as the engine's sound manager sees it: one output stream.
namespace Zelta::Platform {

// Opens the default output and starts it (silent until something is mixed
// in). The output's id (positive), or -1 when no output can be opened.
int OpenAudioOutput();
void CloseAudioOutput(int output);

}  // namespace Zelta::Platform
