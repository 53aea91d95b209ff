/*
 * Turns the program's arguments into a checked CommandLine and starts the component action behind
 * a command. Both steps look the command up in one table: ParseCommandLine takes the expected
 * arguments from it, StartAction the function to call. Parsing comes first, because the starters
 * index their arguments without checking how many there are. Commands without a starter pass the
 * parser but cannot go through StartAction.
 */
#include "cli/cli_commands.h"

#include <charconv>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>

namespace replicador::cli {
namespace {

using Starter = std::function<TAcao(TFDOrvaneReplicator&, const std::vector<std::string>&)>;

// One row of the command table. A command whose params list is empty may still take options, which
// ParseCommandLine checks by name.
struct Command {
  std::vector<std::string> params;  // names of the required arguments, for messages
  Starter start;                    // empty for run and demo, which main handles
};

// Accepts decimal digits with an optional minus sign and nothing else. from_chars stops at the
// first other character, so for "12x" end points at the x and the text is refused; a leading space
// or plus sign and a value too big for int are refused as well.
int ParseId(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw std::invalid_argument("ID must be a whole number, not '" + text + "'");
  return value;
}

// The table reaches SQL statements; only a plain name is accepted from the command line.
const std::string& ParseTable(const std::string& text) {
  // regex_match needs the whole text to fit, so CLIENTES or ITENS_2 passes while "A B", "2ITENS"
  // and an empty text are refused. Letter case is kept as typed.
  static const std::regex plain("[A-Za-z][A-Za-z0-9_$]*");
  if (!std::regex_match(text, plain))
    throw std::invalid_argument("TABLE must be a plain table name, not '" + text + "'");
  // This is the caller's own string, so the reference lasts no longer than the argument.
  return text;
}

const std::map<std::string, Command>& Commands() {
  using R = TFDOrvaneReplicator;
  using Args = const std::vector<std::string>&;
  // Built once, on the first call, and shared by parsing and starting. A command added here with a
  // null starter needs its own handling outside StartAction, and Usage() holds its help text
  // separately.
  static const std::map<std::string, Command> commands = {
      {"cycle", {{}, [](R& c, Args) { return c.Replicate(); }}},
      {"run", {{}, nullptr}},
      {"create-replicator", {{}, [](R& c, Args) { return c.ApplyMetadataBankReplicator(); }}},
      {"create-structure", {{}, [](R& c, Args) { return c.ApplyMetadata(); }}},
      {"create-multibranch", {{}, [](R& c, Args) { return c.ApplyMetadataMultiBranch(); }}},
      {"remove-structure", {{}, [](R& c, Args) { return c.removeReplicationStructure(); }}},
      {"enable-structure", {{}, [](R& c, Args) { return c.EnableReplicationStructure(); }}},
      {"disable-structure", {{}, [](R& c, Args) { return c.DisableReplicationStructure(); }}},
      {"backup-full", {{"ID"}, [](R& c, Args a) { return c.BackupFull(ParseId(a[0])); }}},
      {"backup-table",
       {{"TABLE", "ID"},
        [](R& c, Args a) { return c.BackupTable(ParseTable(a[0]), ParseId(a[1])); }}},
      {"clear-cache", {{}, [](R& c, Args) { return c.ClearReplicateBank(); }}},
      {"demo", {{}, nullptr}},
      {"verify", {{}, nullptr}},
      {"status", {{}, nullptr}},
      {"conflicts", {{}, nullptr}},
      {"metrics", {{}, nullptr}},
  };
  return commands;
}

}  // namespace

std::string Usage() {
  return "usage: replicador-cli [--home DIR] COMMAND [ARGS]\n"
         "\n"
         "commands:\n"
         "  cycle                 run one replication cycle and wait for its end\n"
         "  run                   a cycle every INTERVAL minutes until SIGINT or SIGTERM\n"
         "  create-replicator     create the replicator database's tables and triggers\n"
         "  create-structure      create the capture structure in every registered database\n"
         "  create-multibranch    create the multi-branch keys\n"
         "  remove-structure      remove the replication structure\n"
         "  enable-structure      switch the capture triggers on\n"
         "  disable-structure     switch the capture triggers off\n"
         "  backup-full ID        copy every table of database ID to all others\n"
         "  backup-table TABLE ID copy one table of database ID to all others\n"
         "  clear-cache           delete every change waiting in the replicator's cache\n"
         "  verify [--json]       compare every receiver with its senders, row by row: one line\n"
         "                        per pair and table, equal, divergent or not compared; exit 1\n"
         "                        when any differ, 2 when some could not be compared\n"
         "  status [--json]       reachability, pending changes per database, the last cycle and\n"
         "                        the run lock; exit 1 when something is unreachable or the last\n"
         "                        cycle failed\n"
         "  conflicts [--json]    the conflicting changes recorded, who won by which rule and\n"
         "                        the losing row's values\n"
         "  metrics               the metrics in the Prometheus text format, once (run serves\n"
         "                        them on METRICS, by default 127.0.0.1:9464/metrics)\n"
         "  demo [--server] [--keep]\n"
         "                        replicate between three fresh local databases and show that\n"
         "                        they agree (embedded engine; --server: the local server)\n"
         "\n"
         "--home DIR: folder of Replicador.Ini, the order and column files and LOG/\n"
         "(default: the program's folder). The run lock ThreadSafe.tsf lies in the current\n"
         "directory.\n"
         "\n"
         "exit status: 0 done; 1 the action failed or reported an ERROR line (status: something\n"
         "is unreachable or the last cycle failed; verify: databases differ); 2 bad command line\n"
         "(with this usage on standard error), or verify could not compare everything and found\n"
         "no difference; 3 Replicador.Ini cannot be read.\n";
}

CommandLine ParseCommandLine(const std::vector<std::string>& argv) {
  CommandLine line;
  size_t i = 0;
  // Options such as --home count only before the command. The loop ends once a command is set,
  // after ++i has run, so i then points at the first argument behind it: for --home /x backup-full
  // 3 the command is at index 2, i ends at 3 and args is {"3"}.
  for (; i < argv.size() && line.command.empty(); ++i) {
    const std::string& arg = argv[i];
    // Help ends parsing at once, with command left empty, so callers must look at help before
    // command.
    if (arg == "-h" || arg == "--help" || arg == "help") {
      line.help = true;
      return line;
    }
    if (arg == "--home") {
      if (i + 1 >= argv.size() || argv[i + 1].empty())
        throw std::invalid_argument("--home needs a folder");
      line.home = argv[++i];
    } else if (arg.rfind("--home=", 0) == 0) {
      line.home = arg.substr(7);
      if (line.home.empty()) throw std::invalid_argument("--home needs a folder");
    } else if (arg.rfind("-", 0) == 0) {
      // Reached only after the known options have been tried, so a dash never begins a command
      // name.
      throw std::invalid_argument("unknown option '" + arg + "'");
    } else {
      line.command = arg;
    }
  }
  if (line.command.empty()) throw std::invalid_argument("no command given");
  line.args.assign(argv.begin() + static_cast<long>(i), argv.end());

  const auto found = Commands().find(line.command);
  if (found == Commands().end())
    throw std::invalid_argument("unknown command '" + line.command + "'");
  if (line.command == "demo") {
    for (const std::string& arg : line.args)
      if (arg != "--server" && arg != "--keep")
        throw std::invalid_argument("demo takes --server and --keep, not '" + arg + "'");
    return line;
  }
  // These commands leave before the count check below, since their params are empty and --json
  // would fail it. run and metrics go on to it and so take no arguments.
  if (line.command == "status" || line.command == "verify" || line.command == "conflicts") {
    for (const std::string& arg : line.args)
      if (arg != "--json")
        throw std::invalid_argument(line.command + " takes --json, not '" + arg + "'");
    return line;
  }
  const std::vector<std::string>& params = found->second.params;
  // Both too few and too many arguments end here: backup-table CLIENTES gives "usage: backup-table
  // TABLE ID".
  if (line.args.size() != params.size()) {
    std::string expected = line.command;
    for (const std::string& p : params) expected += " " + p;
    throw std::invalid_argument("usage: " + expected);
  }
  // Argument values are checked now, before anything runs.
  if (line.command == "backup-full") ParseId(line.args[0]);
  if (line.command == "backup-table") {
    ParseTable(line.args[0]);
    ParseId(line.args[1]);
  }
  return line;
}

TAcao StartAction(const CommandLine& line, TFDOrvaneReplicator& component) {
  // at() throws std::out_of_range for a name not in the table, which a line from ParseCommandLine
  // cannot hold, except a help line, whose command is empty.
  const Command& command = Commands().at(line.command);
  if (!command.start) throw std::logic_error(line.command + " is not a one-shot action");
  return command.start(component, line.args);
}

}  // namespace replicador::cli
