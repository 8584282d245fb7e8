#pragma once
// The executable's command line. Without an argument the service starts; `sign-link ID...` signs
// links; `--version` and `--help` tell what the program is; any other argument is refused before
// anything of the start-up runs.

#include <optional>
#include <span>
#include <string_view>

// Carries out a command line that is not the service's start and gives the exit status: 0 after
// `--version` or `--help`, the status of `sign-link`, 2 with a French line on standard error for
// any other argument. Absent when there is no argument: the service starts. `program` is the name
// the help shows (the executable's file name); `args` are the arguments after it.
std::optional<int> RunCommandLine(std::string_view program, std::span<char* const> args);
