#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/interfaces.h"
#include "net/master_server.h"

namespace replicador {

// One row of BANCOS as the master-server refresh sees it.
struct TEntidade {
  int ID = 0;
  std::string CodServidorEntidade;  // decimal text; empty when the column is empty
};

// A HOST the master server reported for a connected database.
struct TAcessoEntidade {
  int ID = 0;
  std::string Host;
};

// BANCOS in register order (by ID). Throws Error when the replicator database does not answer.
std::vector<TEntidade> LerEntidades(IModelConexao& replicador);

// The "IP" of the first element of "result" when its "STATUS" is exactly "Conectado"; nothing
// for any other status. Throws when the answer is not such a JSON object.
std::optional<std::string> HostConectado(const std::string& resposta);

// Where the refresh reports. Both are called on the thread that runs the pass, one after the
// other in the order the operator must see them; a front end that hands them to its UI thread
// must keep that order through one queue.
struct TEventosAcessos {
  TEvLog Log;  // message lines, shown without the time prefix
  // Writes one row's HOST. When it throws, the pass reports kLinhaErroAtualizacao and goes
  // on; a front end that applies the update later (on its UI thread) reports that line itself
  // when its write fails.
  std::function<void(const TAcessoEntidade&)> AtualizarHost;
  // Once, when the pass ends early: one sentence naming the master servers that failed and
  // why, and saying that the hosts not reached were kept.
  TEvLog Falha;
};

// One refresh pass over the given rows: each row asks the first server, then the second; a row
// for which both fail ends the pass (false), and so does the pass's time running out
// (TServidorMaster::PrazoMs). Makes no request when no server is configured.
// Blocks on the network: run it off the UI thread.
bool AtualizarAcessosEntidades(const TServidorMaster& config,
                               const std::vector<TEntidade>& entidades,
                               const TEventosAcessos& eventos);

// Writes one HOST into BANCOS on the given connection (a bound parameter: the value comes from
// outside). Throws Error when the database refuses it.
void GravarHost(IModelConexao& replicador, const TAcessoEntidade& acesso);

// The whole refresh on one connection to the replicator database, synchronously (the headless
// front end). Errors reading BANCOS reach the caller.
bool AtualizarAcessosEntidades(IModelConexao& replicador, const TServidorMaster& config,
                               const TEvLog& Log, const TEvLog& Falha = {});

}  // namespace replicador
