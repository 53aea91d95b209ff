/*
 * Runs a complete replication between three new databases in a temporary folder and shows whether
 * they end up with the same rows. RunDemo prepares the folder, makes it both current directory and
 * program folder, and clears up afterwards; Demo::Run drives the steps. Each step rests on the one
 * before: tables, registration, capture structure, then two rounds of writes. A round repeats
 * cycles until no change is waiting, and Summary then compares the nodes. The result becomes the
 * exit status, and an exception thrown by a step counts as failure.
 */
#include "cli/demo.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/action_result.h"
#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "cli/demo_nodes.h"
#include "common/program_folder.h"
#include "component/fdorvane_replicator.h"
#include "model/firebird/fb_create_database.h"
#include "model/model_log.h"

namespace replicador::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApplicationName = "Replicador.exe";
// Limit for each round, not for the whole demo; total_cycles_ counts across both.
constexpr int kMaxCycles = 10;
// RegisterNodes names the same two tables in its INSERT and CreateDatabases creates them, so a
// change here must be made there too.
const std::vector<std::string> kTables = {"CLIENTES", "PEDIDOS"};

void Say(const std::string& text) {
  std::fflush(stdout);
  std::printf("\n==> %s\n", text.c_str());
  std::fflush(stdout);
}

void Note(const std::string& text) {
  std::printf("    %s\n", text.c_str());
  std::fflush(stdout);
}

// One replicated database. The id is both its key in BANCOS and its priority.
struct Node {
  int id;
  std::string name;
  std::string path;
};

// One write of an ordinary client, with what it means for a reader of the summary.
struct Write {
  size_t node;  // index into the nodes
  std::string sql;
  std::string what;
};

class Demo {
 public:
  Demo(const DemoOptions& options, std::string folder)
      : options_(options),
        server_(options.server ? DemoServer::Local() : DemoServer::Embedded()),
        folder_(std::move(folder)) {
    replicator_path_ = folder_ + "/replicador.fdb";
    nodes_ = {{1, "FILIAL_NORTE", folder_ + "/filial_norte.fdb"},
              {2, "FILIAL_SUL", folder_ + "/filial_sul.fdb"},
              {3, "MATRIZ", folder_ + "/matriz.fdb"}};
  }

  int Run() {
    Say(std::string("Replicador demo: one replicator database and three nodes, ") +
        (options_.server ? "on the Firebird server at " + server_.host + ":" + server_.port
                         : "through the embedded Firebird engine (no server needed)"));
    Note("folder: " + folder_);
    CreateDatabases();
    ConfigureComponent();

    Say("Creating the replicator database's tables (create-replicator)");
    if (!Action(component_.ApplyMetadataBankReplicator())) return kExitActionFailed;
    // BANCOS exists only after create-replicator, and create-structure works on the databases
    // registered in it, so registration has to come between the two.
    RegisterNodes();

    Say("Installing the change-capture structure on every node (create-structure)");
    if (!Action(component_.ApplyMetadata())) return kExitActionFailed;

    // Order 5002 is written on FILIAL_SUL for customer 1, who at that moment exists only on
    // FILIAL_NORTE; the tables have no foreign key, so the insert succeeds.
    const std::vector<Write> first = {
        {0, "insert into CLIENTES values (1, 'Ana Souza', 'Recife')", "new customer 1"},
        {0, "insert into CLIENTES values (2, 'Bruno Lima', 'Natal')", "new customer 2"},
        {0, "insert into CLIENTES values (3, 'Carla Dias', 'Olinda')", "new customer 3"},
        {1, "insert into CLIENTES values (101, 'Diego Alves', 'Caruaru')", "new customer 101"},
        {1, "insert into PEDIDOS values (5001, 101, 250.00)", "new order 5001"},
        {1, "insert into PEDIDOS values (5002, 1, 99.90)", "new order 5002"},
    };
    // Depends on round 1: customer 1 was inserted on FILIAL_NORTE, so the update on FILIAL_SUL
    // finds a row only if the cycles have brought it there.
    const std::vector<Write> second = {
        {1, "update CLIENTES set CIDADE = 'Fortaleza' where ID = 1",
         "customer 1 (made on FILIAL_NORTE) moves to Fortaleza"},
        {0, "delete from CLIENTES where ID = 3", "customer 3 deleted"},
        {0, "insert into PEDIDOS values (5003, 2, 15.50)", "new order 5003"},
    };
    if (!Round("Round 1: an application writes new rows on two nodes", first)) return Fail();
    if (!Round("Round 2: an update, a delete and an insert on two nodes", second)) return Fail();
    return Summary();
  }

 private:
  void CreateDatabases() {
    Say("Creating four empty databases");
    CreateDatabaseFile(server_.Tips(replicator_path_));
    Note("replicator: " + replicator_path_);
    for (const Node& node : nodes_) {
      CreateDatabaseFile(server_.Tips(node.path));
      const DemoClient client(server_.Tips(node.path));
      client.Run(
          "create table CLIENTES (ID integer not null primary key, NOME varchar(60), "
          "CIDADE varchar(40))");
      client.Run(
          "create table PEDIDOS (ID integer not null primary key, CLIENTE_ID integer, "
          "TOTAL numeric(15,2))");
      Note("node " + std::to_string(node.id) + " " + node.name + ": " + node.path +
           " (tables CLIENTES, PEDIDOS)");
    }
  }

  void ConfigureComponent() {
    component_.Host(server_.host);
    // Without a host the port is left empty too; RegisterNodes stores NULL for it in the same
    // case.
    component_.Port(server_.host.empty() ? "" : server_.port);
    component_.Path(replicator_path_);
    component_.User(server_.user);
    component_.Password(server_.password);
    component_.ApplicationName(kApplicationName);
    component_.Log([this](const std::string& line) {
      PrintLine("  " + line);
      // Set only while Round waits for a cycle, so lines logged at other times are printed but not
      // collected.
      if (cycle_lines_) cycle_lines_->push_back(line);
    });
  }

  // Every node sends and receives both tables; the priority orders them in a cycle.
  void RegisterNodes() {
    Say("Registering the three nodes in BANCOS");
    const DemoClient replicator(server_.Tips(replicator_path_));
    for (const Node& node : nodes_) {
      // The parameter ID fills both ID and PRIORIDADE, so the nodes get priorities 1, 2 and 3.
      replicator.Run(
          "insert into BANCOS (ID, DESCRICAO, HOST, PATH, USUARIO, SENHA, ROLE, PORT, ENVIAR, "
          "RECEBER, PRIORIDADE, TABELASENVIA, TABELASEXCETO, TABELASRECEBE) values (:ID, "
          ":DESCRICAO, :HOST, :PATH, :USUARIO, :SENHA, '', :PORT, 1, 1, :ID, '', '', "
          "'CLIENTES,PEDIDOS')",
          {{"ID", Value::Integer(node.id)},
           {"DESCRICAO", Value::Text(node.name)},
           {"HOST", Value::Text(server_.host)},
           {"PATH", Value::Text(node.path)},
           {"USUARIO", Value::Text(server_.user)},
           {"SENHA", Value::Text(server_.password)},
           {"PORT",
            server_.host.empty() ? Value::Null() : Value::Integer(std::stoi(server_.port))}});
      Note("node " + std::to_string(node.id) + " " + node.name +
           ": sends and receives CLIENTES, PEDIDOS");
    }
  }

  bool Action(const TAcao& acao) {
    std::string error;
    // Anything but Failed lets the demo go on, including a cycle stopped at the run lock or an
    // outcome that holds failures; Round judges progress by the changes still waiting.
    if (WaitForAction(acao, error) != ActionEnd::Failed) return true;
    PrintError("demo: " + error);
    return false;
  }

  // Changes waiting anywhere: captured on a node or in the replicator's cache.
  long long Pending() const {
    long long pending = DemoClient(server_.Tips(replicator_path_)).Count("REPLICACAO");
    for (const Node& node : nodes_)
      pending += DemoClient(server_.Tips(node.path)).Count("REPLICACAO");
    return pending;
  }

  bool Round(const std::string& title, const std::vector<Write>& writes) {
    Say(title + " (as an ordinary client, process \"" + DemoClient::kProcessName + "\")");
    for (const Write& w : writes) {
      DemoClient(server_.Tips(nodes_[w.node].path)).Run(w.sql);
      Note(nodes_[w.node].name + ": " + w.what + "   [" + w.sql + "]");
    }
    long long pending = Pending();
    Note(std::to_string(pending) + " change(s) captured and waiting");
    int cycles = 0;
    // Stops at zero waiting or after ten cycles. With nothing waiting at the start no cycle runs
    // and the round succeeds.
    while (pending > 0 && cycles < kMaxCycles) {
      ++cycles;
      ++total_cycles_;
      Say("Cycle " + std::to_string(total_cycles_) + " (replicador-cli cycle)");
      std::vector<std::string> lines;
      cycle_lines_ = &lines;
      const bool ran = Action(component_.Replicate());
      // lines ends with this pass of the loop, so the pointer the log callback writes through is
      // cleared first, also when the action failed.
      cycle_lines_ = nullptr;
      if (!ran) return false;
      const long long after = Pending();
      Note("cycle " + std::to_string(total_cycles_) + ": " + std::to_string(pending) +
           " change(s) waiting before, " + std::to_string(after) + " after");
      history_.push_back("cycle " + std::to_string(total_cycles_) + " (" + title.substr(0, 7) +
                         "): " + std::to_string(pending) + " waiting before, " +
                         std::to_string(after) + " after");
      pending = after;
    }
    if (pending > 0) {
      PrintError("demo: " + std::to_string(pending) + " change(s) still waiting after " +
                 std::to_string(kMaxCycles) + " cycles");
      return false;
    }
    // Reached only with nothing left waiting, so writes of a failed round do not appear in the
    // summary as replicated.
    for (const Write& w : writes) replicated_.push_back(nodes_[w.node].name + ": " + w.what);
    return true;
  }

  // Prints what was achieved but ignores the summary's own status: the nodes may agree and the
  // demo has still failed.
  int Fail() {
    Summary();
    return kExitActionFailed;
  }

  int Summary() {
    Say("Summary");
    Note("replicated (written by the application on one node, delivered to the others):");
    for (const std::string& r : replicated_) Note("  - " + r);
    Note("cycles:");
    for (const std::string& h : history_) Note("  - " + h);
    Note("");
    std::string header = "    node            ";
    for (const std::string& t : kTables) header += t + " rows   ";
    std::printf("%s\n", header.c_str());
    bool agree = true;
    for (const std::string& table : kTables) {
      // The first node is the reference; the rows must match in content and order, so a missing,
      // extra or changed row on another node clears agree.
      const std::vector<std::string> reference =
          DemoClient(server_.Tips(nodes_[0].path)).Rows(table);
      for (const Node& node : nodes_)
        if (DemoClient(server_.Tips(node.path)).Rows(table) != reference) agree = false;
    }
    for (const Node& node : nodes_) {
      std::string line = "    " + node.name;
      // Pads to the 20 characters of the header's first column. Below, a count takes the width of
      // its heading: 8 + 8 = 16 for CLIENTES, as " rows   " has 8 characters.
      line.resize(20, ' ');
      for (const std::string& table : kTables) {
        std::string count = std::to_string(DemoClient(server_.Tips(node.path)).Count(table));
        count.resize(table.size() + 8, ' ');
        line += count;
      }
      std::printf("%s\n", line.c_str());
    }
    for (const std::string& table : kTables) {
      Note("");
      Note(table + " on " + nodes_[0].name + ":");
      for (const std::string& row : DemoClient(server_.Tips(nodes_[0].path)).Rows(table))
        Note("  " + row);
    }
    Note("");
    if (agree) {
      Note("RESULT: all " + std::to_string(nodes_.size()) +
           " nodes agree: every table holds the same rows, value for value, on every node.");
    } else {
      Note("RESULT: the nodes DO NOT agree.");
    }
    std::fflush(stdout);
    return agree ? kExitOk : kExitActionFailed;
  }

  DemoOptions options_;
  DemoServer server_;
  std::string folder_;
  std::string replicator_path_;
  std::vector<Node> nodes_;
  TFDOrvaneReplicator component_;
  std::vector<std::string>* cycle_lines_ = nullptr;
  std::vector<std::string> replicated_;
  std::vector<std::string> history_;
  int total_cycles_ = 0;
};

}  // namespace

int RunDemo(const DemoOptions& options) {
  // mkdtemp overwrites the six X characters in place, which is why folder is a modifiable string.
  std::string folder = (fs::temp_directory_path() / "replicador-demo-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    PrintError("demo: cannot create a temporary folder");
    return kExitActionFailed;
  }
  // The server runs as its own user and creates the files; ini files, LOG/ and the run lock
  // of the demo stay in this folder too.
  chmod(folder.c_str(), 0777);
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  SetProgramFolder(folder);

  int status = kExitActionFailed;
  try {
    // The temporary Demo, with its component, is destroyed at the end of this statement, before
    // the log is flushed and the folder removed.
    status = Demo(options, folder).Run();
  } catch (const std::exception& e) {
    PrintError(std::string("demo: ") + e.what());
  }
  // The log is flushed while its folder still exists, and the process leaves the folder before
  // that is deleted.
  FlushLog();
  fs::current_path(previous);
  if (options.keep) {
    std::printf("\n    kept: %s (databases, ini files, LOG/)\n", folder.c_str());
  } else {
    // With an error_code remove_all does not throw for a file it cannot delete, and a failed
    // removal leaves the demo's status as it is.
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  return status;
}

}  // namespace replicador::cli
