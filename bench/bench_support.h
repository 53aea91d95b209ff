#pragma once
// Timing helpers shared by the benchmarks.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/sql_text.h"
#include "model/interfaces.h"
#include "test_server.h"

namespace replicador::bench {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds since the given moment.
inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// User and system CPU time of this process so far.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The databases a benchmark creates have forced writes, as Firebird creates them and operators
// run them (every commit that wrote waits for the disk), unless the arguments hold
// --no-forced-writes, which is taken out of them. Prints the setting.
inline void ForcedWritesFromArguments(int& argc, char** argv) {
  bool on = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-forced-writes")
      on = false;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  test::CreateDatabasesWithForcedWrites(on);
  std::printf("forced writes: %s for every database the benchmark creates%s\n", on ? "on" : "off",
              on ? " (--no-forced-writes turns them off)" : "");
  std::fflush(stdout);
}

// The table the capture and cycle benchmarks replicate.
inline constexpr const char* kItensTable =
    "CREATE TABLE ITENS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), "
    "PRECO NUMERIC(15,2), ESTOQUE INTEGER, ALTERADO TIMESTAMP)";

// The baseline of the drain benchmarks: one client copies the rows of `table` from `source`
// with one prepared UPDATE OR INSERT per row, matched on the first of `columns`, into a
// database without triggers. The writes go into target's transaction (the caller's to start and
// commit); returns the rows copied.
inline int64_t PlainUpsertRows(IModelConexao& source, IModelConexao& target,
                               const std::string& table, const std::vector<std::string>& columns,
                               const std::string& where = "") {
  const std::string list = Join(columns, ", ");
  IModelQuery& select = source.Query(0).OpenSQL("SELECT " + list + " FROM " + table +
                                                (where.empty() ? "" : " WHERE " + where));
  IModelQuery& upsert = target.Query(0);
  upsert.SQL("UPDATE OR INSERT INTO " + table + " (" + list + ") VALUES (:" + Join(columns, ", :") +
             ") MATCHING (" + columns.front() + ")");
  int64_t rows = 0;
  for (; !select.Eof(); select.Next(), ++rows) {
    for (size_t i = 0; i < columns.size(); ++i)
      upsert.Params()[i].SetValue(select.Field(static_cast<int>(i)));
    upsert.Execute(1, 0);
  }
  return rows;
}

}  // namespace replicador::bench
