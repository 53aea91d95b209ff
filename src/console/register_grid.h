#pragma once
#include <QStringList>
#include <QTableView>

namespace replicador::console {

class TRegisterBinding;

// The read-only grid of a register: the chosen columns only, whole rows selected, kept on the
// register's current row; Ctrl+A selects every row and Ctrl+C copies the selected ones. Choosing
// another row posts a pending change first; when that fails the selection goes back.
class TRegisterGrid : public QTableView {
  Q_OBJECT
 public:
  TRegisterGrid(TRegisterBinding& binding, QStringList columns, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Copiar() const;
  void Ligar();
  void Selecionar(int row);

  TRegisterBinding& binding_;
  QStringList columns_;
  bool selecionando_ = false;
};

}  // namespace replicador::console
