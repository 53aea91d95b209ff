/*
 * Stateless rules that turn a slider position, a pair of moments or a pending database wait into a
 * timer interval, a yes or no, or a text.
 */
#include "schedule_rules.h"

namespace replicador::console {

int IntervaloDoTimer(int position) { return position * 60000; }

QString TextoDoIntervalo(int position) { return QString::number(position) + " minutos"; }

bool PeriodoDoPainelVencido(const QDateTime& inicio, const QDateTime& agora) {
  // Division drops the part hour: 24 h 59 min counts as 24, not yet over; 25 h is.
  const qint64 whole_hours = inicio.secsTo(agora) / 3600;
  return whole_hours > 24;
}

QString TextoDaEspera(const std::optional<FbWait>& espera) {
  if (!espera) return {};
  const qint64 segundos = espera->waited.count() / 1000;
  if (segundos < kEsperaVisivelSegundos) return {};
  return "AGUARDANDO RESPOSTA DO BANCO " + QString::fromStdString(espera->target) + " há " +
         QString::number(segundos) + " s (desiste aos " + QString::number(espera->limit_seconds) +
         " s, RESPONSETIMEOUT)";
}

}  // namespace replicador::console
