#pragma once

// Diagnostics for developers (shader build logs and the like), on the
// platform's log: standard error on Linux.

namespace Zelta::Platform {

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Zelta::Platform
