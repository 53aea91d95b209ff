/*
 * Builds the button bar and wires each click straight to a slot of the register, so the bar
 * changes no data itself. The register answers with signals: EstadoMudou and Recarregada make
 * AtualizarBotoes work out the enabled buttons afresh, and OcupacaoMudou shows or hides the
 * waiting line. The register is held by reference and must outlive the bar.
 */
#include "db_navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "register_binding.h"

namespace replicador::console {

TDBNavigator::TDBNavigator(TRegisterBinding& binding, QWidget* parent)
    : QWidget(parent), binding_(binding) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  const auto botao = [&](const QString& text, const QString& tip, auto slot) {
    auto* button = new QToolButton(this);
    button->setText(text);
    button->setToolTip(tip);
    button->setMinimumWidth(30);
    connect(button, &QToolButton::clicked, &binding_, slot);
    layout->addWidget(button);
    return button;
  };
  // Each call also appends its button to the layout, and a braced list is evaluated left to right,
  // so the order written here is the order on screen.
  lidos_ = {botao("|◀", "Primeiro", &TRegisterBinding::Primeiro),
            botao("◀", "Anterior", &TRegisterBinding::Anterior),
            botao("▶", "Próximo", &TRegisterBinding::Proximo),
            botao("▶|", "Último", &TRegisterBinding::Ultimo),
            botao("+", "Inserir", &TRegisterBinding::Inserir),
            botao("−", "Excluir", &TRegisterBinding::Excluir)};
  edit_ = botao("▲", "Editar", &TRegisterBinding::Editar);
  post_ = botao("✓", "Gravar", &TRegisterBinding::Gravar);
  cancel_ = botao("✗", "Cancelar", &TRegisterBinding::Cancelar);
  botao("↻", "Atualizar", &TRegisterBinding::Atualizar);
  aguardando_ = new QLabel("Aguardando o banco do replicador...", this);
  aguardando_->setObjectName("lblAguardando");
  aguardando_->hide();
  layout->addWidget(aguardando_);
  layout->addStretch();
  connect(&binding_, &TRegisterBinding::EstadoMudou, this, &TDBNavigator::AtualizarBotoes);
  connect(&binding_, &TRegisterBinding::Recarregada, this, &TDBNavigator::AtualizarBotoes);
  connect(&binding_, &TRegisterBinding::OcupacaoMudou, aguardando_, &QLabel::setVisible);
  // The signals tell only of later changes, so the starting state is applied once by hand.
  AtualizarBotoes();
}

void TDBNavigator::AtualizarBotoes() {
  // Until the register has been read there is no row to move to, change or delete; refresh
  // stays, to read it again.
  const bool lido = binding_.Aberta();
  const bool editando = binding_.estado() != TRegisterBinding::Estado::Navegando;
  for (QToolButton* button : lidos_) button->setEnabled(lido);
  post_->setEnabled(editando);
  cancel_->setEnabled(editando);
  // While a row is being edited, post and cancel are on and edit is off; otherwise it is the
  // reverse, with edit also needing an open register.
  edit_->setEnabled(lido && !editando);
}

}  // namespace replicador::console
