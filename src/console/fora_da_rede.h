#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "controller/action_outcome.h"

namespace replicador::console {

// A registered database that the last cycle could not reach.
struct TBancoForaDaRede {
  QString Nome;  // as the cycle's "FORA DA REDE" line names it (upper case)
  // Since when it has been out of reach; invalid while nothing keeps that from one cycle to
  // the next.
  QDateTime Desde;
};

// The databases a cycle's outcome reports off the network, each once, in the order met.
QList<TBancoForaDaRede> BancosForaDaRede(const TActionOutcome& outcome);

// The senders whose changes a cycle's outcome says could not be collected (upper case).
QStringList BancosNaoColetados(const TActionOutcome& outcome);

// The tooltip's lines on them: how many and which, with since when where known; empty when
// none.
QString TextoForaDaRede(const QList<TBancoForaDaRede>& bancos);

}  // namespace replicador::console
