#pragma once
#include <QWidget>

class QToolButton;

namespace replicador::console {

class TRegisterBinding;

// The navigator bar of a register: first, previous, next, last, insert, delete, edit, post,
// cancel, refresh.
class TDBNavigator : public QWidget {
  Q_OBJECT
 public:
  TDBNavigator(TRegisterBinding& binding, QWidget* parent = nullptr);

 private:
  void AtualizarBotoes();

  TRegisterBinding& binding_;
  QToolButton* post_;
  QToolButton* cancel_;
  QToolButton* edit_;
};

}  // namespace replicador::console
