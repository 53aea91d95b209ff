/*
 * Answers encode, decode and help requests on the given streams, using the codec of the settings
 * file. An exit code means the request was dealt with; an empty result leaves the arguments to the
 * caller.
 */
#include "command_line.h"

#include "common/settings_codec.h"

namespace velmora {

void PrintUsage(std::ostream& stream) {
  stream << "Usage: velmora                 open the Encode/Decode Base64 window\n"
            "       velmora --encode TEXT   print the encoded form of TEXT\n"
            "       velmora --decode TEXT   print the decoded form of TEXT\n"
            "       velmora --help          print this help\n";
}

std::optional<int> RunCommandLine(std::span<const std::string> args, std::ostream& out,
                                  std::ostream& err) {
  if (args.empty()) return std::nullopt;
  const std::string& option = args.front();
  if (option == "--help" || option == "-h") {
    PrintUsage(out);
    return 0;
  }
  const bool encode = option == "--encode";
  // An unknown option is not an error here: it may be one of Qt's own, and main reports what Qt
  // leaves over.
  if (!encode && option != "--decode") return std::nullopt;
  // The option counts as the first argument, so a text with blanks has to be quoted in the shell.
  if (args.size() != 2) {
    err << "velmora: " << option << " takes exactly one TEXT\n";
    PrintUsage(err);
    return 2;
  }
  out << (encode ? replicador::CodificarValor(args[1]) : replicador::DecodificarValor(args[1]))
      << '\n';
  return 0;
}

}  // namespace velmora
