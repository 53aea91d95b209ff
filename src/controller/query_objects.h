#pragma once
#include <string>

#include "model/interfaces.h"
#include "model/model_log.h"

// Query objects that collection and distribution keep prepared for the whole cycle, one statement
// each, so that no two steps share one and re-prepare it in turn. Query objects 1 and 2 of the
// replicator database stay with the register walk, the scripts and the probes; 4, 5 and 6 of
// a node are the row transfer's, 7 the catalogue's.
namespace replicador::query_objects {

// Replicator database.
constexpr int kLeituraPendentes = 8;
constexpr int kProbePar = 9;
constexpr int kApagaCache = 10;
constexpr int kRejeita = 11;
constexpr int kConflitoCache = 12;
constexpr int kConflitoGrava = 13;
constexpr int kInsereCache = 14;  // collection
constexpr int kReceptores = 15;   // collection
constexpr int kPontoColeta = 16;  // collection's savepoints
constexpr int kTotalCache = 17;   // collection's count of the cache

// A receiver (and, for the losing row, either database of a pair).
constexpr int kExclusaoChave = 8;
constexpr int kCapturaVazia = 10;
constexpr int kCapturaDoReceptor = 11;
constexpr int kLinhaPerdedora = 12;
constexpr int kCapturaApaga = 13;

// A sender, during distribution: the look-up of keys whose text finds no row.
constexpr int kChaveSemLinha = 16;

// A sender, during collection.
constexpr int kLeituraCaptura = 14;
constexpr int kApagaCaptura = 15;

}  // namespace replicador::query_objects

namespace replicador {

// Sets a statement with parameters on a query object (kept prepared while the text stays the
// same) and writes its text, without values, to the daily log.
inline IModelQuery& Preparar(IModelQuery& Query, const std::string& Text) {
  GravarLog(Text);
  // The same text again keeps the prepared statement and its block executor.
  if (Query.SQLText() == Text) return Query;
  return Query.SQL(Text);
}

}  // namespace replicador
