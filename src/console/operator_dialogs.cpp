#include "operator_dialogs.h"

#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace replicador::console {
namespace {

constexpr double kEscalaDoTitulo = 1.25;
constexpr int kMolduraDoTitulo = 240;  // icon, buttons and margins of a title bar

class TQtDialogs : public IOperatorDialogs {
 public:
  explicit TQtDialogs(QWidget* parent) : parent_(parent) {}

  bool PerguntarTexto(const QString& caption, const QString& prompt, bool masked,
                      QString& answer) override {
    QInputDialog box(parent_);
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    box.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    box.setOkButtonText("OK");
    box.setCancelButtonText("Cancelar");
    // The window manager draws the caption in its own font, commonly bold and larger, between
    // its icon and its buttons: the box is made wide enough for that, so the caption is never
    // cut short.
    QFont titulo = box.font();
    titulo.setBold(true);
    titulo.setPointSizeF(titulo.pointSizeF() * kEscalaDoTitulo);
    box.setMinimumWidth(QFontMetrics(titulo).horizontalAdvance(caption) + kMolduraDoTitulo);
    const bool ok = box.exec() == QDialog::Accepted;
    answer = ok ? box.textValue() : QString();
    return ok;
  }
  bool Confirmar(const QString& text) override {
    QMessageBox box(QMessageBox::Question, "Confirmação", text, QMessageBox::NoButton, parent_);
    QPushButton* sim = box.addButton("Sim", QMessageBox::YesRole);
    box.setDefaultButton(box.addButton("Não", QMessageBox::NoRole));
    box.exec();
    return box.clickedButton() == sim;
  }
  void MostrarErro(const QString& text) override { Mostrar(QMessageBox::Critical, "Erro", text); }
  void MostrarInformacao(const QString& text) override {
    Mostrar(QMessageBox::Information, "Informação", text);
  }

 private:
  void Mostrar(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent_);
    box.addButton("OK", QMessageBox::AcceptRole);
    box.exec();
  }

  QPointer<QWidget> parent_;
};

}  // namespace

IOperatorDialogsPtr NewQtDialogs(QWidget* parent) { return std::make_shared<TQtDialogs>(parent); }

}  // namespace replicador::console
