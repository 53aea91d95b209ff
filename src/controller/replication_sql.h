#pragma once
#include <string>
#include <vector>

// The statements that build the replication structure: the capture structure of a node and
// the replicator database's register and cache. The structure controller sends them and the
// test fixtures install them, so both always run the same objects.
namespace replicador::replication_sql {

// The two trigger expressions that evaluate, inside a capture trigger, to the key text of the
// new and of the old row. Both are empty for a table without a primary key.
struct TKeyExpressions {
  std::string New;
  std::string Old;
};

// One object that a structure operation adds when it is missing, so that a database built by
// an earlier release is brought up to date in place, rows kept.
struct TStructureItem {
  enum class Kind { Generator, Table, Column, Index };
  Kind kind;
  std::string Table;  // the table the column or index belongs to
  std::string Name;   // generator, table, column or index name, as the catalogue holds it
  std::string Ddl;    // the statement that creates it
};

// ---- Participating database (node) ----

// GET_HEX_UUID: 32 lower-case hexadecimal digits from the server's GEN_UUID. Also installed in
// the replicator database.
std::string HexUuidProcedure();
// The capture table as first created; later columns and indexes come from NodeUpgradeItems.
extern const char* const kNodeCaptureTable;
extern const char* const kNodeCaptureKey;
// Generator, column and indexes that make capture cheap and ordered: every capture row gets a
// number from the node's sequence (its capture order, also inside one request, where the time
// stamp is the same), and the key-text lookups of the triggers go through an index.
std::vector<TStructureItem> NodeUpgradeItems();
// Numbers the capture rows that an earlier release left without one, oldest first and below
// every number the sequence gives, so they are still collected first and in their order.
extern const char* const kNumberLegacyCaptureRows;
// REPLICACAO_RPLI0: the capture row's order number and identifier.
std::string CaptureIdTrigger();
// REPLICACAO_BI0: drops an earlier identical capture row (same key, table, time and action).
// Inactive is the switched-off form, sent as one line under the same name.
std::string CaptureDedupTrigger(bool Active);
// The primary-key columns of a table, one row each (column PK), for the table literal and 30
// blanks appended to it.
extern const char* const kPrimaryKeyQuery;
// Who besides the owner and the current user holds rights on the capture table (column HOLDER).
extern const char* const kCaptureRightHolders;
// The key text expressions for a primary key of these columns, in key order.
TKeyExpressions KeyExpressions(const std::vector<std::string>& KeyColumns);
// The capture trigger of table-list entry Position. Active false gives the switched-off form.
std::string CaptureTrigger(int Position, const std::string& Table, const TKeyExpressions& Keys,
                           const std::string& ApplicationFileName, bool Active);
// Its name, quoted where the table name needs it.
std::string CaptureTriggerName(int Position, const std::string& Table);
// Rights that let the capture triggers write the capture table for any application user, so
// no user needs rights on it of their own.
std::vector<std::string> CaptureGrants(const std::vector<std::string>& CaptureTriggerNames);

// ---- Replicator database ----

extern const char* const kBancosTable;
extern const char* const kCacheTable;
extern const char* const kBancosKey;
extern const char* const kCacheKey;
extern const char* const kBancosIdTrigger;
// A database that no one holds open is opened afresh by the next attach, which then costs
// several times a plain attach, and every cycle attaches the replicator database. kLingerQuery
// gives the database's own setting (column LINGER, 0 when none); kKeepOpenWhenIdle asks the
// server to hold the database open for a minute after the last detach. Nodes are left as they
// are: a node held open cannot be opened by an embedded client meanwhile, and a node in use
// is held open by its applications anyway.
extern const char* const kLingerQuery;
extern const char* const kKeepOpenWhenIdle;
// The cache's distinct (IDBANCO, IDRECEIVER, TABELA), walked on the pair index from one to the
// next inside the server: one request, one index look-up per triple, whatever the rows.
extern const char* const kPendingPairTables;
// Deletes the cache rows of every receiver that no longer receives (or is no longer
// registered), its receivers found along the pair index in the same way.
extern const char* const kClearOrphanedCacheRows;
// Columns, indexes and the tables of rejected changes and of conflicts, added when missing.
std::vector<TStructureItem> ReplicatorUpgradeItems();
// REPLICACOES_BI0: gives each cache row its identifier, retires older changes of the same key
// and fans a row with receiver 0 out to every receiving database but the sender.
std::string CacheInsertTrigger();

}  // namespace replicador::replication_sql
