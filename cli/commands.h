// The commands of velkor-cli. Data goes to stdout, messages to stderr; the
// result is the exit code.
#pragma once

#include "clioptions.h"

namespace ExitCode {
constexpr int Done = 0;
constexpr int NoReply = 1; // no reply, a damaged one, or the port would not open
constexpr int Usage = 2;
constexpr int ModuleException = 3;
constexpr int ReadBackDiffers = 4;
} // namespace ExitCode

int runCommand(const CliOptions& options);
