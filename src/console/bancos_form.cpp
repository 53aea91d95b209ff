/*
 * Builds the page that edits the BANCOS register, all in the constructor. The grid lists four
 * columns, while the edit fields and check boxes are each paired with a column through Vincular
 * and entered in campos_ under the same name, where Campo finds them. The grid, the controls and
 * the navigator all work on the one register passed in by reference.
 */
#include "bancos_form.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProxyStyle>
#include <QVBoxLayout>

#include "bound_widgets.h"
#include "db_navigator.h"
#include "register_binding.h"
#include "register_grid.h"

namespace replicador::console {
namespace {

// Masks typed characters with "*" whatever the platform's own mask character is.
class TMascaraAsterisco : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    // Only this hint is answered here; the others go to the base style, so the field keeps the
    // platform's look.
    if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

TBancosForm::TBancosForm(TRegisterBinding& bancos, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  grid_ = new TRegisterGrid(bancos, {"ID", "DESCRICAO", "HOST", "PATH"}, this);
  grid_->setObjectName("DBGrid1");
  // Set again after each reload, not just once; with grid_ as the context object the connection
  // ends with the grid.
  connect(&bancos, &TRegisterBinding::Recarregada, grid_, [this] { grid_->setColumnWidth(0, 50); });
  layout->addWidget(grid_, 1);

  auto* group = new QGroupBox(" Cadastros de Bancos ", this);
  auto* fields = new QGridLayout(group);
  int row = 0;
  // row is captured by reference: the caption goes to row and the edit to row + 1, so 2 is added
  // after each line of fields. PATH, for example, has its caption in row 2 and its edit in row 3.
  const auto campo = [&](const QString& column, const QString& caption, int col, int span) {
    auto* edit = new TDBEdit(group);
    fields->addWidget(new QLabel(caption, group), row, col, 1, span);
    fields->addWidget(edit, row + 1, col, 1, span);
    bancos.Vincular(edit, column);
    campos_.insert(column, edit);
    return edit;
  };
  campo("DESCRICAO", "DESCRICAO", 0, 2);
  campo("HOST", "HOST", 2, 1);
  campo("PORT", "PORT", 3, 1);
  row += 2;
  campo("PATH", "PATH", 0, 4);
  row += 2;
  campo("USUARIO", "USUARIO", 0, 1);
  // The stored password is never shown: the field only ever displays "*".
  TDBEdit* senha = campo("SENHA", "SENHA", 1, 1);
  senha->setEchoMode(QLineEdit::Password);
  auto* mascara = new TMascaraAsterisco;
  // setStyle does not take ownership of a style, so the field becomes its parent and deletes it.
  mascara->setParent(senha);
  senha->setStyle(mascara);
  campo("ROLE", "ROLE", 2, 1);
  campo("PRIORIDADE", "PRIORIDADE", 3, 1);
  row += 2;
  campo("TABELASENVIA",
        "TABELAS ENVIAR (separa os nomes por virgula ou deixar em branco para todas)", 0, 4);
  row += 2;
  campo("TABELASRECEBE",
        "TABELAS RECEBER (separa os nomes por virgula ou deixar em branco para todas)", 0, 4);
  row += 2;
  campo("TABELASEXCETO",
        "TABELAS ENVIAR/RECEBER EXCETO (separa os nomes por virgula ou deixar em branco para "
        "todas)",
        0, 4);
  row += 2;
  campo("COD_SERVIDOR_ENTIDADE", "COD SERVER ENTIDADE", 0, 1);
  auto* enviar = new TDBCheckBox("Enviar", group);
  auto* receber = new TDBCheckBox("Receber", group);
  bancos.Vincular(enviar, "ENVIAR");
  bancos.Vincular(receber, "RECEBER");
  campos_.insert("ENVIAR", enviar);
  campos_.insert("RECEBER", receber);
  // row is 12 here, so both boxes sit in row 13, level with the COD_SERVIDOR_ENTIDADE edit and not
  // with its caption.
  fields->addWidget(enviar, row + 1, 1);
  fields->addWidget(receber, row + 1, 2);
  layout->addWidget(group);
  layout->addWidget(new TDBNavigator(bancos, this));
}

}  // namespace replicador::console
