#pragma once
#include <QMap>
#include <QWidget>

namespace replicador::console {

class TRegisterBinding;
class TRegisterGrid;
class TDBLookupCombo;

// The page "Scripts": the register SCRIPTS in a read-only grid, its fields, the "RECEIVER"
// list of the registered databases and a navigator bar.
class TScriptsForm : public QWidget {
  Q_OBJECT
 public:
  TScriptsForm(TRegisterBinding& scripts, TRegisterBinding& bancos, QWidget* parent = nullptr);
  TDBLookupCombo* Receiver() const { return receiver_; }
  QWidget* Campo(const QString& column) const { return campos_.value(column); }

 private:
  TRegisterGrid* grid_;
  TDBLookupCombo* receiver_;
  QMap<QString, QWidget*> campos_;
};

}  // namespace replicador::console
