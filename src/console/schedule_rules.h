#pragma once
#include <QDateTime>
#include <QString>

namespace replicador::console {

inline constexpr int kIntervaloMinimo = 1;
inline constexpr int kIntervaloMaximo = 390;
inline constexpr int kIntervaloProjetado = 8;

// The timer interval for a slider position: position minutes in milliseconds.
int IntervaloDoTimer(int position);
// The interval label: the position followed by " minutos".
QString TextoDoIntervalo(int position);
// Whether the message pane's period is over: more than 24 whole hours since it began.
bool PeriodoDoPainelVencido(const QDateTime& inicio, const QDateTime& agora);

}  // namespace replicador::console
