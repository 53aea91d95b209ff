#include "schedule_rules.h"

namespace replicador::console {

int IntervaloDoTimer(int position) { return position * 60000; }

QString TextoDoIntervalo(int position) { return QString::number(position) + " minutos"; }

bool PeriodoDoPainelVencido(const QDateTime& inicio, const QDateTime& agora) {
  const qint64 whole_hours = inicio.secsTo(agora) / 3600;
  return whole_hours > 24;
}

}  // namespace replicador::console
