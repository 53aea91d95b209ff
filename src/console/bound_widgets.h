#pragma once
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVariant>

// Controls bound to one column of a register. Each exposes the column value as the property
// "valor" (what QDataWidgetMapper reads and writes) and emits editado() only when the operator
// changes it, never when the register loads a row into it.
namespace replicador::console {

// A text field; an empty field stands for NULL, so an empty number or date is no error.
class TDBEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(QVariant valor READ valor WRITE setValor)
 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  QVariant valor() const;
  void setValor(const QVariant& value);
 signals:
  void editado();
};

// A check box over an integer column: 1 when ticked, 0 when not.
class TDBCheckBox : public QCheckBox {
  Q_OBJECT
  Q_PROPERTY(QVariant valor READ valor WRITE setValor)
 public:
  explicit TDBCheckBox(const QString& text, QWidget* parent = nullptr);
  QVariant valor() const;
  void setValor(const QVariant& value);
 signals:
  void editado();
};

// A drop-down list that shows a description and stores the key of the chosen row.
class TDBLookupCombo : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(QVariant valor READ valor WRITE setValor)
 public:
  explicit TDBLookupCombo(QWidget* parent = nullptr);
  QVariant valor() const;
  void setValor(const QVariant& value);
  // Offers every row of the model: the display column shown, the key column stored.
  void PreencherDe(const QAbstractItemModel& model, int key_column, int display_column);
 signals:
  void editado();
};

// A multi-line editor over a long text column.
class TDBMemo : public QPlainTextEdit {
  Q_OBJECT
  Q_PROPERTY(QVariant valor READ valor WRITE setValor)
 public:
  explicit TDBMemo(QWidget* parent = nullptr);
  QVariant valor() const;
  void setValor(const QVariant& value);
 signals:
  void editado();

 private:
  bool carregando_ = false;
};

}  // namespace replicador::console
