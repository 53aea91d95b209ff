/*
 * Lays out the page, ties each field to its column of the scripts register and keeps the receiver
 * list filled from the register of databases. Widgets belong to the form through their Qt parents;
 * the two bindings are only referred to and come from the caller. After construction the work is
 * driven by the bindings' Recarregada signals.
 */
#include "scripts_form.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "bound_widgets.h"
#include "db_navigator.h"
#include "register_binding.h"
#include "register_grid.h"
#include "script_cell_delegate.h"

namespace replicador::console {
namespace {

// When a script is due, in one line under the fields (README has the rule in full).
constexpr const char* kQuandoRodaScript =
    "Quando roda: sem DATA e HORA, a cada ciclo; com HORA (e DATA vazia ou de hoje), no máximo "
    "uma vez por hora até a hora marcada; só com DATA, nunca.";

}  // namespace

TScriptsForm::TScriptsForm(TRegisterBinding& scripts, TRegisterBinding& bancos, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  grid_ = new TRegisterGrid(scripts, {"DESCRICAO", "IDRECEIVER", "STATUS", "DATA", "HORA"}, this);
  grid_->setObjectName("DBGrid2");
  // Columns are looked up by name at each reload, since their positions come from the loaded
  // table. With the grid as context, the connection ends when the grid is destroyed.
  connect(&scripts, &TRegisterBinding::Recarregada, grid_, [this, &scripts] {
    const int script = scripts.Coluna("SCRIPT");
    if (script >= 0 && !grid_->itemDelegateForColumn(script))
      grid_->setItemDelegateForColumn(script, new TScriptCellDelegate(grid_));
    const int descricao = scripts.Coluna("DESCRICAO");
    // Runs at every reload, so a width the operator has dragged goes back to 360.
    if (descricao >= 0) grid_->setColumnWidth(descricao, 360);
  });
  layout->addWidget(grid_, 1);

  auto* fields = new QGridLayout;
  auto* descricao = new TDBEdit(this);
  receiver_ = new TDBLookupCombo(this);
  auto* ativo = new TDBCheckBox("Ativo", this);
  auto* data = new TDBEdit(this);
  auto* hora = new TDBEdit(this);
  auto* script = new TDBMemo(this);
  data->setPlaceholderText("dd/mm/aaaa");
  hora->setPlaceholderText("hh:mm:ss");
  // The last two numbers are the row and column span: the description covers columns 0 and 1, over
  // DATA and HORA, and the receiver takes column 2.
  fields->addWidget(new QLabel("DESCRICAO", this), 0, 0, 1, 2);
  fields->addWidget(descricao, 1, 0, 1, 2);
  fields->addWidget(new QLabel("RECEIVER", this), 0, 2);
  fields->addWidget(receiver_, 1, 2);
  fields->addWidget(new QLabel("DATA", this), 2, 0);
  fields->addWidget(data, 3, 0);
  fields->addWidget(new QLabel("HORA", this), 2, 1);
  fields->addWidget(hora, 3, 1);
  fields->addWidget(ativo, 3, 2);
  fields->addWidget(new QLabel("SCRIPT", this), 4, 0);
  fields->addWidget(script, 5, 0, 1, 3);
  layout->addLayout(fields, 1);
  // Operators were surprised by repeats: the rule of when a script is due, where it is typed.
  auto* quando = new QLabel(kQuandoRodaScript, this);
  quando->setObjectName("lblQuandoRoda");
  quando->setWordWrap(true);
  layout->addWidget(quando);
  layout->addWidget(new TDBNavigator(scripts, this));

  const std::pair<QWidget*, QString> vinculos[] = {
      {descricao, "DESCRICAO"}, {receiver_, "IDRECEIVER"},
      {script, "SCRIPT"},       {ativo, "STATUS"},
      {data, "DATA"},           {hora, "HORA"}};
  // The same column name binds the control and becomes its key in campos_, so Campo finds a
  // control by the name of its column and gives null for a column not listed above.
  for (const auto& [control, column] : vinculos) {
    scripts.Vincular(control, column);
    campos_.insert(column, control);
  }

  // The list follows the register of databases, also after it has been edited.
  connect(&bancos, &TRegisterBinding::Recarregada, receiver_, [this, &bancos] {
    receiver_->PreencherDe(*bancos.Modelo(), bancos.Coluna("ID"), bancos.Coluna("DESCRICAO"));
  });
  // A register already open may have loaded before the connection above was made; without this the
  // list would wait for its next reload.
  if (bancos.Aberta())
    receiver_->PreencherDe(*bancos.Modelo(), bancos.Coluna("ID"), bancos.Coluna("DESCRICAO"));
}

}  // namespace replicador::console
