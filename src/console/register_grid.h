#pragma once
#include <QStringList>
#include <QTableView>

namespace replicador::console {

class TRegisterBinding;

// The read-only grid of a register: the chosen columns only, one whole row selected at a time,
// kept on the register's current row. Choosing another row posts a pending change first; when
// that fails the selection goes back.
class TRegisterGrid : public QTableView {
  Q_OBJECT
 public:
  TRegisterGrid(TRegisterBinding& binding, QStringList columns, QWidget* parent = nullptr);

 private:
  void Ligar();
  void Selecionar(int row);

  TRegisterBinding& binding_;
  QStringList columns_;
  bool selecionando_ = false;
};

}  // namespace replicador::console
