#pragma once
#include <QDataWidgetMapper>
#include <QObject>
#include <QStandardItemModel>
#include <functional>

#include "operator_dialogs.h"
#include "register_columns.h"

namespace replicador {
class IModelConexao;
}

namespace replicador::console {

class TRegisterStore;

// One register table edited through data-aware controls: the whole table ordered by one
// column, the current row shown in the bound controls, and the usual data-entry cycle. A row
// is put in edit mode by typing into a field or from the navigator, and written on post, which
// also happens before moving to another row.
//
// The rows live in a model on the user-interface thread; every read and write of the database
// goes through the register store's worker and comes back as a queued result, so the window
// never waits for the server. While a request is under way the register is busy and ignores
// further requests. A post first checks every field against its column's type and refuses a
// value with a message naming the expected format; a refused or failed post leaves the row in
// edit mode so it can be corrected or cancelled.
class TRegisterBinding : public QObject {
  Q_OBJECT
 public:
  enum class Estado { Navegando, Editando, Inserindo };

  TRegisterBinding(QString table, QString sort_column, TRegisterStore& store,
                   IOperatorDialogsPtr dialogs, QObject* parent = nullptr);

  // Asks for the table unless it is open or being read; errors go to the error box.
  void Abrir();
  bool Aberta() const { return aberta_; }
  // A read or a write is under way.
  bool Ocupada() const { return ocupada_; }
  QStandardItemModel* Modelo() const { return model_; }
  const QString& Tabela() const { return table_; }
  // Column number of a field, -1 when the table has no such column (or is not read yet).
  int Coluna(const QString& name) const;
  // Binds a control (one of bound_widgets.h) to a column; a column the table lacks leaves the
  // control disabled. Controls may be bound before the table is opened.
  void Vincular(QWidget* control, const QString& column);

  int Linha() const;
  Estado estado() const { return estado_; }

 public slots:
  void Primeiro();
  void Anterior();
  void Proximo();
  void Ultimo();
  void Inserir();
  void Excluir();
  void Editar();
  // Sends the pending change; false when there was one and it was refused here (a field out
  // of its format) or a request is already under way. The database's answer comes later:
  // Recarregada on success, the error box and the row still in edit mode on failure.
  bool Gravar();
  void Cancelar();
  void Atualizar();
  // Moves to the row, posting a pending change first (the move then follows the post's
  // success); false when the move did not happen at once.
  bool IrPara(int row);

 signals:
  void LinhaMudou(int row);
  void EstadoMudou();
  // The table was read again (opened, refreshed or posted).
  void Recarregada();
  // Busy or idle.
  void OcupacaoMudou(bool ocupada);

 private:
  struct TResultado {
    TTabelaLida tabela;
    QVariant chave_destino;  // the row to show afterwards (null: keep the position)
    QString erro;
  };
  void Mostrar(int row);
  void MudarEstado(Estado estado);
  void MudarOcupacao(bool ocupada);
  void AplicarVinculos();
  void Preencher(const TTabelaLida& tabela);
  int LinhaDaChave(const QVariant& chave) const;
  QVariant ChaveDaLinha(int row) const;
  // Runs the step on the store's worker, then reads the table again; the result comes back
  // here. The step returns the key of the row to show afterwards.
  void Pedir(std::function<QVariant(IModelConexao&)> step, QVariant destino, bool gravacao);
  void Receber(const TResultado& resultado);

  QString table_;
  QString sort_column_;
  TRegisterStore& store_;
  IOperatorDialogsPtr dialogs_;
  QStandardItemModel* model_;
  QDataWidgetMapper* mapper_;
  QList<QPair<QWidget*, QString>> vinculos_;
  TTabelaLida lida_;  // the rows as last read: what Cancel goes back to
  Estado estado_ = Estado::Navegando;
  bool aberta_ = false;
  bool ocupada_ = false;
  QVariant destino_pendente_;  // the row a move asked for while its post was sent
};

}  // namespace replicador::console
