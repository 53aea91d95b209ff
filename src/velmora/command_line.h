#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace velmora {

// Handles "--encode TEXT", "--decode TEXT" and "--help" without any display. Returns the exit
// code when the arguments were a command-line request, or nothing when the window should open.
std::optional<int> RunCommandLine(std::span<const std::string> args, std::ostream& out,
                                  std::ostream& err);

void PrintUsage(std::ostream& stream);

}  // namespace velmora
