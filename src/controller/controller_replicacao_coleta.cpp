#include "common/comma_list.h"
#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "controller/controller_replicacao.h"
#include "controller/sql_chunks.h"

namespace replicador {

void TControllerReplicacao::ColetarAlteracoes(int Limit) {
  NotificarGrafico("", 0, true);
  IModelQuery& total = Banco(0).Query(2).OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
  const Value cache = total.FieldByName("TOTAL");
  MsgLog("REGISTROS EM CACHE NO REPLICADOR (" + cache.AsString() + " Registros Pendentes)");
  NotificarGrafico("REPLICADOR", static_cast<double>(cache.AsInteger()), false);

  FControllerETL = TControllerFactory::New()->NewControllerETL();

  for (int k = 1; k < BancoCount(); ++k) {
    IModelConexao& banco = Banco(k);
    const std::string& descricao = FDescricoes.at(static_cast<size_t>(k - 1));
    if (!banco.ConnectionStatus()) {
      MsgLog("-- ATENÇÃO -- BANCO " + ToUpper(descricao) + " ESTÁ FORA DA REDE");
      continue;
    }
    if (!Banco(0).ConnectionStatus()) {
      MsgLog("-- ATENÇÃO -- BANCO REPLICADOR ESTÁ FORA DA REDE");
      continue;
    }
    if (!banco.Send()) continue;
    ColetarBanco(Entry(k), descricao, Limit);
  }
}

void TControllerReplicacao::ColetarBanco(const IModelConexaoPtr& SenderPtr,
                                         const std::string& Descricao, int Limit) {
  IModelConexao& Sender = *SenderPtr;
  IModelQuery& pendentes = Sender.Query(1).OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
  const Value total = pendentes.FieldByName("TOTAL");
  NotificarGrafico(Descricao, static_cast<double>(total.AsInteger()), false);
  MsgLog("BUSCANDO REGISTROS NO BANCO: " + ToUpper(Descricao) + " (" + total.AsString() +
         " Registros Pendentes)");

  IModelQuery& probe = Sender.Query(2).OpenSQL(
      "SELECT 1 AS EXISTE FROM RDB$RELATIONS WHERE RDB$FLAGS=1 and RDB$RELATION_NAME=" +
      QuotedStr("REPLICACAO"));
  if (probe.FieldByName("EXISTE").AsInteger() == 0)
    throw Error("NÃO EXISTE A ESTRUTURA DE REPLICAÇÃO NO BANCO: " + Sender.Descrition());

  probe.OpenSQL(
      "SELECT 1 AS EXISTE FROM rdb$database WHERE EXISTS(SELECT * FROM replicacao WHERE ACAO IN "
      "('I', 'U', 'D'))");
  if (probe.FieldByName("EXISTE").AsInteger() <= 0) return;

  IModelQuery& lote = Sender.Query(1).OpenSQL("SELECT list(GUUID) as GUUID FROM (SELECT FIRST " +
                                              std::to_string(Limit) +
                                              " GUUID FROM REPLICACAO  ORDER BY DATAINCLUSAO)");
  const std::vector<std::string> guuids = SplitCommaList(lote.FieldByName("GUUID").AsString());

  // A large Limit gives more identifiers than one IN (...) may hold: the batch moves in
  // several parts, each copied and then removed from the sender, oldest first. Inside a part
  // the copies are made in capture order so that the cache trigger sees a later change of a
  // key after the earlier one and retires the earlier one.
  for (const std::vector<std::string>& part : ChunkItems(guuids, 4)) {
    std::vector<std::string> quoted;
    quoted.reserve(part.size());
    for (const std::string& guuid : part) quoted.push_back(QuotedStr(guuid));
    const std::string selecao = " WHERE GUUID IN (" + Join(quoted, ",") + ")";
    FControllerETL->NewETL(SenderPtr, Entry(0))
        ->ExecutaETL("REPLICACAO", "GUUID, TABELA, REGISTROS, ACAO, DATAINCLUSAO",
                     selecao + " ORDER BY DATAINCLUSAO", Limit, Sender.ID(), 0);
    Sender.Query(2).ExecuteSQL("DELETE FROM REPLICACAO " + selecao);
  }
}

}  // namespace replicador
