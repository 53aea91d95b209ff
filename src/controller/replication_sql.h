#pragma once
#include <string>
#include <vector>

#include "model/structure_item.h"

// The statements that build the replication structure: the capture structure of a node, the
// multi-branch keys, and the replicator database's register, cache and script tables. Each
// database's structure is an ordered plan of items, made of named steps; the structure
// controller runs the steps with its own messages and guards, and the test fixtures run the
// whole plan on a fresh database, so both always make the same objects in the same order.
namespace replicador::replication_sql {

// The two trigger expressions that evaluate, inside a capture trigger, to the key text of the
// new and of the old row. Both are empty for a table without a primary key.
struct TKeyExpressions {
  std::string New;
  std::string Old;
};

using Kind = TStructureItem::Kind;

// The named steps of the two plans. The structure controller says what each step made; the
// test fixtures only run the items.
enum class TStep {
  // replicator database
  RegisterGenerator,
  ReplicatorTables,
  RegisterKey,
  CacheKey,
  ReplicatorTriggers,
  CacheTrigger,
  ScriptTables,
  // node
  NodeProcedure,
  CaptureTable,
  CaptureUpgrade,
  CaptureId,
  CaptureKey,
  CaptureIndexes,
  CaptureTriggers,
  CaptureDedup,
  CaptureGrants,
};

// One step of a plan: its items in order. A step that NeedsPrevious is left out where the step
// before it failed, for its items stand on that step's (the order number's column on the
// capture table, the grants on the triggers).
struct TPlanStep {
  TStep Step;
  std::vector<TStructureItem> Items;
  bool NeedsPrevious = false;
};

// The items of the steps, in order.
std::vector<TStructureItem> PlanItems(const std::vector<TPlanStep>& Steps);

// ---- Participating database (node) ----

// The node's steps, in order: NodeProcedureItems, CaptureTableItems, CaptureUpgradeItems,
// CaptureIdItems, CaptureKeyItems (the key, then its indexes), the capture triggers of the
// node's tables (no items of their own: the controller makes one per listed table),
// CaptureDedupItems and the capture grants (those of no trigger; the controller adds each
// capture trigger's).
std::vector<TPlanStep> NodeSteps();
// NodeSteps' items: what a fresh node holds before its tables' capture triggers.
std::vector<TStructureItem> NodePlan();

// GET_HEX_UUID: 32 lower-case hexadecimal digits from the server's GEN_UUID. Also installed in
// the replicator database.
std::string HexUuidProcedure();
// GET_HEX_UUID and RPL_TEXTO_APROXIMADO, the key text of an approximate number.
std::vector<TStructureItem> NodeProcedureItems();
// The capture table as first created; later columns and indexes come from the steps after.
std::vector<TStructureItem> CaptureTableItems();
// The statements of the capture table and of its key as the first release made them.
extern const char* const kNodeCaptureTable;
extern const char* const kNodeCaptureKey;
// The generator and column that number every capture row from the node's sequence (its capture
// order, also inside one request, where the time stamp is the same).
std::vector<TStructureItem> CaptureUpgradeItems();
// REPLICACAO_RPLI0 (the capture row's order number and identifier), then the numbering of the
// capture rows that an earlier release left without one, oldest first and below every number
// the sequence gives, so they are still collected first and in their order.
std::vector<TStructureItem> CaptureIdItems();
// The capture table's key, its order index and the index the key-text lookups of the
// triggers go through.
std::vector<TStructureItem> CaptureKeyItems();
// REPLICACAO_BI0, active.
std::vector<TStructureItem> CaptureDedupItems();
// REPLICACAO_BI0: drops an earlier identical capture row (same key, table, time and action).
// Inactive is the switched-off form, sent as one line under the same name.
std::string CaptureDedupTrigger(bool Active);
// The primary-key columns of a table, one row each (column PK), for the table literal and 30
// blanks appended to it.
extern const char* const kPrimaryKeyQuery;
// Who besides the owner and the current user holds rights on the capture table (column HOLDER).
extern const char* const kCaptureRightHolders;
// The key text expressions for a primary key of these columns, in key order. An Approximate
// column (FLOAT, DOUBLE PRECISION) writes its value through RPL_TEXTO_APROXIMADO, so that the
// text reads back as the row's value.
TKeyExpressions KeyExpressions(const std::vector<std::string>& KeyColumns,
                               const std::vector<bool>& Approximate = {});
// The capture trigger of table-list entry Position. Active false gives the switched-off form.
std::string CaptureTrigger(int Position, const std::string& Table, const TKeyExpressions& Keys,
                           const std::string& ApplicationFileName, bool Active);
// Its name, quoted where the table name needs it.
std::string CaptureTriggerName(int Position, const std::string& Table);
// Rights that let the capture triggers write the capture table for any application user, so
// no user needs rights on it of their own: those of the capture table's own triggers, then one
// per capture trigger.
std::vector<std::string> CaptureGrants(const std::vector<std::string>& CaptureTriggerNames);
// The right of one capture trigger.
std::string CaptureTriggerGrant(const std::string& CaptureTriggerName);
// The column that records which database a replicated row came from (sent for every listed
// table while the switch is on; the server's refusal of an existing column is expected).
TStructureItem BranchColumnItem(const std::string& Table);

// ---- Multi-branch keys of a node ----

// GEN_REPLICACAO_FATOR and GEN_REPLICACAO_ID, set to the factor and the branch number. Sent
// unconditionally: on a node that has them the first statement fails, so a second run can
// change neither number.
std::vector<TStructureItem> BranchGeneratorItems(int Branch, int Factor);
// The key columns of a table (its catalogue name) that no foreign key of the same table uses,
// one row each (column PK): a column that refers to a parent row keeps the parent's key.
std::string QualifyingColumnsQuery(const std::string& Table);
// The name of the branch trigger of Table's key column Column for table-list entry Position:
// unique per table and column within Firebird's 31 characters.
std::string BranchTriggerName(int Position, const std::string& Table, const std::string& Column);
// The name earlier releases gave it: the first 17 characters of table_column, the same for
// two columns of a long-named table (a re-run drops it where it differs from the current one).
std::string CutBranchTriggerName(int Position, const std::string& Table, const std::string& Column);
// The trigger that rewrites a locally generated key as key * factor + branch, for table-list
// entry Position; Table and Column are catalogue names.
std::string BranchTrigger(int Position, const std::string& Table, const std::string& Column,
                          const std::string& ApplicationFileName);

// ---- Replicator database ----

// The replicator's steps, in order: RegisterGeneratorItems, ReplicatorTableItems,
// RegisterKeyItems, CacheKeyItems, ReplicatorTriggerItems, CacheTriggerItems, ScriptTableItems.
std::vector<TPlanStep> ReplicatorSteps();
// ReplicatorSteps' items.
std::vector<TStructureItem> ReplicatorPlan();

// The register, the cache and the cache's key as the first release made them.
extern const char* const kBancosTable;
extern const char* const kCacheTable;
extern const char* const kCacheKey;

// GEN_BANCOS_ID.
std::vector<TStructureItem> RegisterGeneratorItems();
// BANCOS, the cache REPLICACAO, GEN_REPLICACOES_ID (made with the tables, read by no trigger),
// and the columns and tables added since the first release.
std::vector<TStructureItem> ReplicatorTableItems();
// PK_BANCOS: a register without its key still works, so its failure is no error.
std::vector<TStructureItem> RegisterKeyItems();
// The cache's key and the indexes added since the first release.
std::vector<TStructureItem> CacheKeyItems();
// GET_HEX_UUID and BANCOS_BI.
std::vector<TStructureItem> ReplicatorTriggerItems();
// REPLICACOES_BI0.
std::vector<TStructureItem> CacheTriggerItems();
// SCRIPTS and LOG_SCRIPT, their keys, the schedule index and the identifier triggers; each is
// an extra whose failure stops nothing.
std::vector<TStructureItem> ScriptTableItems();
// A database that no one holds open is opened afresh by the next attach, which then costs
// several times a plain attach, and every cycle attaches the replicator database. kLingerQuery
// gives the database's own setting (column LINGER, 0 when none); kKeepOpenWhenIdle asks the
// server to hold the database open for a minute after the last detach. Nodes are left as they
// are: a node held open cannot be opened by an embedded client meanwhile, and a node in use
// is held open by its applications anyway.
extern const char* const kLingerQuery;
extern const char* const kKeepOpenWhenIdle;
// The cache's distinct (IDBANCO, IDRECEIVER, TABELA), walked on the pair index from one to the
// next inside the server, in one request. A receiver or sender is passed with one index look-up,
// whatever its rows; passing a table walks its pair's entries of it once (a text has no next
// value to start from).
extern const char* const kPendingPairTables;
// Deletes the cache rows of every receiver that no longer receives (or is no longer
// registered), its receivers found along the pair index in the same way.
extern const char* const kClearOrphanedCacheRows;
// REPLICACOES_BI0: gives each cache row its identifier, retires older changes of the same key
// and fans a row with receiver 0 out to every receiving database but the sender.
std::string CacheInsertTrigger();

}  // namespace replicador::replication_sql
