#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

#include "model/firebird/fb_watchdog.h"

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

// A database call waiting this long is worth telling the operator about.
inline constexpr int kEsperaVisivelSegundos = 5;
// The status line's note on a call that waits for a silent database ("AGUARDANDO RESPOSTA DO
// BANCO ... há N s"); empty when nothing has waited kEsperaVisivelSegundos.
QString TextoDaEspera(const std::optional<FbWait>& espera);

}  // namespace replicador::console
