#pragma once
#include <QDataWidgetMapper>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlTableModel>

#include "operator_dialogs.h"

namespace replicador::console {

// One register table edited through data-aware controls: the whole table ordered by one
// column, the current row shown in the bound controls, and the usual data-entry cycle. A row
// is put in edit mode by typing into a field or from the navigator, and written on post, which
// also happens before moving to another row. A database error on open or post is shown in an
// error box; a failed post leaves the row in edit mode so it can be corrected or cancelled.
class TRegisterBinding : public QObject {
  Q_OBJECT
 public:
  enum class Estado { Navegando, Editando, Inserindo };

  TRegisterBinding(QString table, QString sort_column, IOperatorDialogsPtr dialogs,
                   QObject* parent = nullptr);

  // Opens the table unless it is open; throws Error with the database's text on failure.
  void Abrir(const QSqlDatabase& db);
  bool Aberta() const { return model_ != nullptr; }
  QSqlTableModel* Modelo() const { return model_; }
  const QString& Tabela() const { return table_; }
  // Column number of a field, -1 when the table has no such column.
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
  bool Gravar();
  void Cancelar();
  void Atualizar();
  // Moves to the row, posting a pending change first; false (and no move) when that fails.
  bool IrPara(int row);

 signals:
  void LinhaMudou(int row);
  void EstadoMudou();
  // The table was read again (opened, refreshed or posted).
  void Recarregada();

 private:
  void Mostrar(int row);
  void MudarEstado(Estado estado);
  void AplicarVinculos();

  QString table_;
  QString sort_column_;
  IOperatorDialogsPtr dialogs_;
  QSqlTableModel* model_ = nullptr;
  QDataWidgetMapper* mapper_;
  QList<QPair<QWidget*, QString>> vinculos_;
  Estado estado_ = Estado::Navegando;
};

}  // namespace replicador::console
