#pragma once
#include "common/replicador_settings.h"
#include "component/fdorvane_replicator.h"

namespace replicador {

// Hands the CONFIGURACAO values that belong to the component to it (both front ends), the
// attach settings among them (response time-out, compression), which the component puts in
// the replicator database's record and every record copies from there. Also sets the daily
// log's settings, which are process-wide: call it before any action starts.
void ConfigurarComponente(const TConfiguracao& config, TFDOrvaneReplicator& component);
// Copies the component's values back into the settings before they are written.
void LerDoComponente(const TFDOrvaneReplicator& component, TConfiguracao& config);
// The replicator database's connection settings that the settings name (Host also serves as
// Server), for what opens it without the component.
TTipsConexao Replicador(const TConfiguracao& config);

}  // namespace replicador
