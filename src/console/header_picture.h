#pragma once
#include <QIcon>
#include <QPixmap>

namespace replicador::console {

// The designed header picture across the top of the window (Image1).
QPixmap CabecalhoProjetado(int width = 900, int height = 70);
// The tray and window icon: two arrows turning around a database drum.
QIcon IconeDoReplicador();

}  // namespace replicador::console
