#pragma once
#include <optional>
#include <string>
#include <vector>

#include "component/fdorvane_replicator.h"

namespace replicador::cli {

// Exit statuses of replicador-cli.
enum ExitCode : int {
  kExitOk = 0,
  kExitActionFailed = 1,  // the action failed or wrote a failure line (status: unhealthy)
  kExitUsage = 2,         // unknown command or bad arguments (a usage message on stderr)
  kExitNotCompared = 2,   // verify: something could not be compared, nothing differed
  kExitSettings = 3,      // Replicador.Ini cannot be read
};

// One command line, parsed.
struct CommandLine {
  std::string home;  // --home DIR; empty: the executable's folder
  std::string command;
  std::vector<std::string> args;
  bool help = false;
};

// Parses the arguments (without the program name). Throws std::invalid_argument with a
// message for the user when they are not a valid command line.
CommandLine ParseCommandLine(const std::vector<std::string>& argv);

std::string Usage();

// Starts the component action of a one-shot command (everything but run, demo, verify and
// status).
TAcao StartAction(const CommandLine& line, TFDOrvaneReplicator& component);

}  // namespace replicador::cli
