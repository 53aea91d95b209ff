/*
 * Converts each control's state to a QVariant and back, with an invalid QVariant for NULL where
 * the control can be empty. The edit, check box and combo tie editado to a Qt signal that only
 * user input fires; QPlainTextEdit has no such signal, so the memo raises a flag while it loads.
 */
#include "bound_widgets.h"

#include <QTime>

namespace replicador::console {

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::textEdited, this, &TDBEdit::editado);
}

QVariant TDBEdit::valor() const { return text().isEmpty() ? QVariant() : QVariant(text()); }

void TDBEdit::setValor(const QVariant& value) {
  if (value.isNull())
    setText(QString());
  else if (value.typeId() == QMetaType::QTime)
    setText(value.toTime().toString("HH:mm:ss"));  // the form the field is typed in
  else
    setText(value.toString());
}

TDBCheckBox::TDBCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  connect(this, &QCheckBox::clicked, this, &TDBCheckBox::editado);
}

QVariant TDBCheckBox::valor() const { return isChecked() ? 1 : 0; }

// Any value but 1 clears the box, NULL and 2 included, and valor then gives 0.
void TDBCheckBox::setValor(const QVariant& value) { setChecked(value.toInt() == 1); }

TDBLookupCombo::TDBLookupCombo(QWidget* parent) : QComboBox(parent) {
  connect(this, &QComboBox::activated, this, &TDBLookupCombo::editado);
}

QVariant TDBLookupCombo::valor() const { return currentIndex() < 0 ? QVariant() : currentData(); }

void TDBLookupCombo::setValor(const QVariant& value) {
  // findData returns -1 for an unknown key, so such a value shows no choice and reads back as
  // NULL.
  setCurrentIndex(value.isNull() ? -1 : findData(value.toInt()));
}

void TDBLookupCombo::PreencherDe(const QAbstractItemModel& model, int key_column,
                                 int display_column) {
  const QVariant kept = valor();
  clear();
  for (int row = 0; row < model.rowCount(); ++row) {
    const QVariant key = model.index(row, key_column).data();
    if (key.isNull()) continue;  // a row not yet posted has no key to store
    addItem(model.index(row, display_column).data().toString(), key.toInt());
  }
  // Adding the first item to an empty combo selects it, so the earlier choice is restored even
  // when it was NULL; a key no longer offered ends as no choice.
  setValor(kept);
}

TDBMemo::TDBMemo(QWidget* parent) : QPlainTextEdit(parent) {
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!carregando_) emit editado();
  });
}

QVariant TDBMemo::valor() const {
  const QString text = toPlainText();
  return text.isEmpty() ? QVariant() : QVariant(text);
}

void TDBMemo::setValor(const QVariant& value) {
  // setPlainText emits textChanged before it returns, so the flag must be up around the call.
  carregando_ = true;
  setPlainText(value.isNull() ? QString() : value.toString());
  carregando_ = false;
}

}  // namespace replicador::console
