#pragma once
#include <QMap>
#include <QWidget>

namespace replicador::console {

class TRegisterBinding;
class TRegisterGrid;

// The page "Configuração": the register BANCOS in a read-only grid, its fields in the group
// " Cadastros de Bancos " and a navigator bar.
class TBancosForm : public QWidget {
  Q_OBJECT
 public:
  TBancosForm(TRegisterBinding& bancos, QWidget* parent = nullptr);
  // The control bound to a column (tests type into it like an operator).
  QWidget* Campo(const QString& column) const { return campos_.value(column); }

 private:
  TRegisterGrid* grid_;
  QMap<QString, QWidget*> campos_;
};

}  // namespace replicador::console
