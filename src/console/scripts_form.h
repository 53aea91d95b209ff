#pragma once
#include <QMap>
#include <QWidget>

namespace replicador::console {

class TRegisterBinding;
class TRegisterGrid;
class TDBLookupCombo;

// When a script is due, as the Scripts page says it under its fields.
inline constexpr const char* kQuandoRodaScript =
    "Quando roda: sem DATA e HORA, a cada ciclo; com HORA (DATA de hoje ou vazia), no máximo "
    "uma vez por hora cheia, até o fim da hora marcada; com DATA e sem HORA, nunca.";

// The page "Scripts": the register SCRIPTS in a read-only grid, its fields, the "RECEIVER"
// list of the registered databases and a navigator bar.
class TScriptsForm : public QWidget {
  Q_OBJECT
 public:
  TScriptsForm(TRegisterBinding& scripts, TRegisterBinding& bancos, QWidget* parent = nullptr);
  TRegisterGrid* Grade() const { return grid_; }
  TDBLookupCombo* Receiver() const { return receiver_; }
  QWidget* Campo(const QString& column) const { return campos_.value(column); }

 private:
  TRegisterGrid* grid_;
  TDBLookupCombo* receiver_;
  QMap<QString, QWidget*> campos_;
};

}  // namespace replicador::console
