#pragma once

namespace replicador::cli {

struct DemoOptions {
  bool server = false;  // the local Firebird server instead of the embedded engine
  bool keep = false;    // keep the demo's folder (databases, ini files, LOG) afterwards
};

// Builds a replicator database and three node databases in a fresh temporary folder, writes
// rows on two nodes as an ordinary client, replicates until nothing is pending and shows that
// the nodes agree. Returns the exit status (kExitOk when they agree).
int RunDemo(const DemoOptions& options);

}  // namespace replicador::cli
