#include "operator_dialogs.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace replicador::console {
namespace {

class TQtDialogs : public IOperatorDialogs {
 public:
  explicit TQtDialogs(QWidget* parent) : parent_(parent) {}

  bool PerguntarTexto(const QString& caption, const QString& prompt, bool masked,
                      QString& answer) override {
    bool ok = false;
    answer = QInputDialog::getText(
        parent_, caption, prompt, masked ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
    return ok;
  }
  bool Confirmar(const QString& text) override {
    return QMessageBox::question(parent_, QString(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  }
  void MostrarErro(const QString& text) override {
    QMessageBox::critical(parent_, QString(), text);
  }
  void MostrarInformacao(const QString& text) override {
    QMessageBox::information(parent_, QString(), text);
  }

 private:
  QPointer<QWidget> parent_;
};

}  // namespace

IOperatorDialogsPtr NewQtDialogs(QWidget* parent) { return std::make_shared<TQtDialogs>(parent); }

}  // namespace replicador::console
