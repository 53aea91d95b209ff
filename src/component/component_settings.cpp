/*
 * Carries the settings-file values into the component and back again, one field at a time, through
 * the component's own properties. On the way in it also sets up the daily log, and it can build
 * the replicator database's connection record straight from the settings.
 */
#include "component/component_settings.h"

#include "component/replicator_connection.h"
#include "model/model_log.h"

namespace replicador {

void ConfigurarComponente(const TConfiguracao& c, TFDOrvaneReplicator& component) {
  component.Factor(c.Fator);
  component.Limit(c.Limit);
  component.ApplicationName(c.ApplicationName);
  component.Host(c.Host);
  component.Password(c.Password);
  component.Path(c.Path);
  component.Port(c.Port);
  component.RoleName(c.RoleName);
  component.User(c.User);
  component.TypeDB(c.Protocol);
  component.Sequencer(c.Sequencer);
  component.InjectBankID(c.InjectBankID);
  // Only the exact text RECENTE selects Recente; an empty, lower-case or unknown value falls to
  // Prioridade.
  component.RegraDeConflito(c.Conflito == "RECENTE" ? TRegraConflito::Recente
                                                    : TRegraConflito::Prioridade);
  component.ProtegerCaptura(c.ProtegerCaptura);
  component.DBVersion(c.DBVersion);
  component.VendorLib(c.VendorLib);
  // The daily log is process-wide; the component's start-up is where both front ends meet.
  ConfigurarLog({.Values = c.LogValues, .Days = c.LogDays});
  // Every attachment of an action waits this long at most for an answer.
  component.ResponseTimeout(c.ResponseTimeout);
  component.WireCompression(c.WireCompression);
  component.OfflineRetry(c.OfflineRetry);
  component.WireCrypt(c.WireCrypt);
  component.LegacyAuth(c.LegacyAuth);
}

// Fields not assigned here, such as ResponseTimeout and the log settings, keep what c already
// held.
void LerDoComponente(const TFDOrvaneReplicator& component, TConfiguracao& c) {
  c.Fator = component.Factor();
  c.Limit = component.Limit();
  c.ApplicationName = component.ApplicationName();
  c.Host = component.Host();
  c.Password = component.Password();
  c.Path = component.Path();
  c.Port = component.Port();
  c.RoleName = component.RoleName();
  c.User = component.User();
  c.Protocol = component.TypeDB();
  c.Sequencer = component.Sequencer();
  c.InjectBankID = component.InjectBankID();
  c.Conflito = NomeDaRegra(component.RegraDeConflito());
  c.ProtegerCaptura = component.ProtegerCaptura();
  c.DBVersion = component.DBVersion();
  c.VendorLib = component.VendorLib();
}

// The driver travels as a separate argument because the settings call it Protocol while the
// component calls it TypeDB.
TTipsConexao Replicador(const TConfiguracao& c) { return ConexaoReplicador(c, c.Protocol); }

}  // namespace replicador
