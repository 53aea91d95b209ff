#pragma once
#include <QString>
#include <memory>

class QWidget;

namespace replicador::console {

// The boxes through which the console talks to the operator. The window asks through this
// interface so that tests can answer in the operator's place.
class IOperatorDialogs {
 public:
  virtual ~IOperatorDialogs() = default;
  // An input box; false when cancelled.
  virtual bool PerguntarTexto(const QString& caption, const QString& prompt, bool masked,
                              QString& answer) = 0;
  // Sim/Não confirmation, "Não" the default; true only for "Sim".
  virtual bool Confirmar(const QString& text) = 0;
  virtual void MostrarErro(const QString& text) = 0;
  virtual void MostrarInformacao(const QString& text) = 0;
};
using IOperatorDialogsPtr = std::shared_ptr<IOperatorDialogs>;

// The platform's standard boxes, over the given parent window.
IOperatorDialogsPtr NewQtDialogs(QWidget* parent);

}  // namespace replicador::console
