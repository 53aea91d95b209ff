#pragma once
#include <QList>
#include <QWidget>

class QLabel;
class QToolButton;

namespace replicador::console {

class TRegisterBinding;

// The navigator bar of a register: first, previous, next, last, insert, delete, edit, post,
// cancel, refresh; beside them, while the register waits for the database, a line saying so.
class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  TDBNavigator(TRegisterBinding& binding, QWidget* parent = nullptr);

 private:
  void AtualizarBotoes();

  TRegisterBinding& binding_;
  QList<QToolButton*> lidos_;  // of use only once the register is read
  QToolButton* post_;
  QToolButton* cancel_;
  QToolButton* edit_;
  QLabel* aguardando_;
};

}  // namespace replicador::console
