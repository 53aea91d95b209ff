/*
 * Keeps a controller's list of database connections and builds the records they are made from. A
 * record comes from loose values or from a row of BANCOS, the model factory turns it into an
 * entry, and the entry is appended to lista_conexoes_. Single entries are added on the calling
 * thread; a batch goes through TAttachesInBackground and is collected in record order. The
 * destructor disconnects whatever the list holds by then.
 */
#include "controller/controller_conexao.h"

#include "common/error.h"
#include "common/side_by_side.h"
#include "controller/attaches_in_background.h"
#include "model/model_conexao.h"

namespace replicador {

TControllerConexao::TControllerConexao(IModelFactoryPtr factory)
    : model_factory_(std::move(factory)) {}

TControllerConexao::~TControllerConexao() {
  // The catch is inside the lambda so that one failed close neither stops the remaining ones nor
  // lets its exception out of the destructor, which would end the process.
  auto close = [this](size_t i) {
    try {
      lista_conexoes_[i]->Connected(false);
    } catch (const std::exception&) {
      // Closing what is already gone is nothing to report.
    }
  };
  // On an empty list close(0) would index past the end, and size() - 1 would wrap round to the
  // largest size_t.
  if (lista_conexoes_.empty()) return;
  close(0);
  // The others at once: each detach waits for its own server's answer.
  SideBySide(lista_conexoes_.size() - 1, kAttachesAtOnce, [&](size_t i) { close(i + 1); });
}

IControllerConexaoPtr TControllerConexao::New() {
  return std::make_shared<TControllerConexao>(TModelFactory::New());
}

// When NewConexao throws, push_back is not reached and the list stays as it was.
void TControllerConexao::AdicionaConexao(const TTipsConexao& TipsConexao) {
  lista_conexoes_.push_back(model_factory_->NewConexao(TipsConexao));
}

// Nine strings stand side by side ahead of ID, so two swapped arguments still compile; keep the
// order in step with the callers.
TTipsConexao TipsDoBanco(const std::string& DataBase, const std::string& DriverID,
                         const std::string& DBVersion, const std::string& UserName,
                         const std::string& Password, const std::string& RoleName,
                         const std::string& Server, const std::string& Port,
                         const std::string& VendorLib, int ID, const std::string& Descrition,
                         const std::string& TableReceive, const std::string& TableSend,
                         const std::string& TableExcept, bool Send, bool Receive) {
  TTipsConexao tips;
  tips.Database = DataBase;
  tips.DriverID = DriverID;
  tips.DBVersion = DBVersion;
  tips.UserName = UserName;
  tips.Password = Password;
  tips.RoleName = RoleName;
  tips.Server = Server;
  tips.Port = Port;
  tips.VendorLib = VendorLib;
  tips.ID = ID;
  tips.Descrition = Descrition;
  tips.TableReceive = TableReceive;
  tips.TableSend = TableSend;
  tips.TableExcept = TableExcept;
  tips.Send = Send;
  tips.Receive = Receive;
  return tips;
}

// Reads the row the query stands on and does not move it; the caller does the stepping and the end
// check.
TTipsConexao TipsDoRegistro(IModelQuery& Bancos, const TTipsConexao& Replicador) {
  const auto text = [&Bancos](const char* column) { return Bancos.FieldByName(column).AsString(); };
  // The null test comes first, so a NULL column is false without being read as a number; 1 gives
  // true, 0 or 2 gives false.
  const auto flag = [&Bancos](const char* column) {
    const Value& value = Bancos.FieldByName(column);
    return !value.IsNull() && value.AsInteger() == 1;
  };
  TTipsConexao tips =
      TipsDoBanco(text("PATH"), "FB", Replicador.DBVersion, text("USUARIO"), text("SENHA"),
                  text("ROLE"), text("HOST"), text("PORT"), Replicador.VendorLib,
                  static_cast<int>(Bancos.FieldByName("ID").AsInteger()), text("DESCRICAO"),
                  text("TABELASRECEBE"), text("TABELASENVIA"), text("TABELASEXCETO"),
                  flag("ENVIAR"), flag("RECEBER"));
  // TipsDoBanco leaves the attach settings at their defaults, so this has to follow it; without it
  // a registered database would attach with other settings than the replicator's.
  CopyAttachSettings(Replicador, tips);
  return tips;
}

void TControllerConexao::AdicionaConexao(
    const std::string& DataBase, const std::string& DriverID, const std::string& DBVersion,
    const std::string& UserName, const std::string& Password, const std::string& RoleName,
    const std::string& Server, const std::string& Port, const std::string& VendorLib, int ID,
    const std::string& Descrition, const std::string& TableReceive, const std::string& TableSend,
    const std::string& TableExcept, bool Send, bool Receive) {
  // AddEntry calls back into the overload that takes a record, which does the appending; this one
  // only adds the translated error.
  AddEntry(*this, TipsDoBanco(DataBase, DriverID, DBVersion, UserName, Password, RoleName, Server,
                              Port, VendorLib, ID, Descrition, TableReceive, TableSend, TableExcept,
                              Send, Receive));
}

void AddEntry(IControllerConexao& Conexoes, const TTipsConexao& Tips) {
  try {
    Conexoes.AdicionaConexao(Tips);
  } catch (const std::exception&) {
    // The original error's text is dropped here; a caller that needs it calls AdicionaConexao with
    // the record directly.
    throw Error("Não foi possível estabelecer a conexão");
  }
}

std::vector<bool> TControllerConexao::AdicionaConexoes(
    const std::vector<TTipsConexao>& Tips, const std::function<void(IModelConexao&)>& Then) {
  const std::unique_ptr<TAttachesInBackground> attaches = AttachInBackground(Tips, Then);
  std::vector<bool> added;
  for (size_t i = 0; i < Tips.size(); ++i) {
    // Waiting by index and not by arrival keeps the record order: if record 1 is ready before
    // record 0, it is still appended after it.
    attaches->Wait(i);
    IModelConexaoPtr entry = attaches->Take(i);
    // Noted before the move below, which empties the pointer. For three records of which the
    // second fails, the result is true, false, true and the list grows by two, so a record's index
    // is not its register position.
    added.push_back(entry != nullptr);
    if (entry) lista_conexoes_.push_back(std::move(entry));
  }
  return added;
}

std::unique_ptr<TAttachesInBackground> TControllerConexao::AttachInBackground(
    const std::vector<TTipsConexao>& Tips, const std::function<void(IModelConexao&)>& Then) {
  return std::make_unique<TAttachesInBackground>(model_factory_, Tips, Then);
}

void AdicionaReplicador(IControllerConexao& Conexoes, const TTipsConexao& Replicador) {
  const TTipsConexao& r = Replicador;
  TTipsConexao tips =
      TipsDoBanco(r.Database, r.DriverID, r.DBVersion, r.UserName, r.Password, r.RoleName, r.Server,
                  r.Port, r.VendorLib, 0, "Local", "", "", "", true, true);
  CopyAttachSettings(r, tips);
  AddEntry(Conexoes, tips);
}

}  // namespace replicador
