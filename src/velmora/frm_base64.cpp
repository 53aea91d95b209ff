/*
 * Shows a window that encodes or decodes a typed value with the settings codec. The constructor
 * creates the widgets, lays them out and connects the buttons; from then on the clicks do the
 * work. Encode and Decode read edtTexto and replace edtResultado, from which the copy button fills
 * the clipboard.
 */
#include "frm_base64.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/settings_codec.h"

namespace velmora {
namespace {

// Returns the widget with its own type, so the call can wrap a new expression in the initializer
// list. The object name is what findChild looks for.
template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QIcon CopyIcon(const QStyle* style) {
  // The second icon is used when the desktop theme has no "edit-copy".
  return QIcon::fromTheme(QStringLiteral("edit-copy"),
                          style->standardIcon(QStyle::SP_FileDialogDetailedView));
}

}  // namespace

// The widgets get this window as parent, so Qt deletes them with it.
TfrmBase64::TfrmBase64(QWidget* parent)
    : QWidget(parent),
      edtTexto(Named(new QLineEdit(this), "edtTexto")),
      btnEncode(Named(new QPushButton(QStringLiteral("Encode"), this), "btnEncode")),
      btnDecode(Named(new QPushButton(QStringLiteral("Decode"), this), "btnDecode")),
      edtResultado(Named(new QLineEdit(this), "edtResultado")),
      btnClippboard(Named(new QToolButton(this), "btnClippboard")) {
  setObjectName(QStringLiteral("frmBase64"));
  setWindowTitle(QStringLiteral("Encode/Decode Base64"));

  btnClippboard->setIcon(CopyIcon(style()));
  btnClippboard->setAutoRaise(true);
  btnClippboard->setToolTip(QStringLiteral("Copiar para memória"));

  // Has no parent yet; addLayout below hands it to the main layout, which then owns it.
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnEncode);
  buttons->addWidget(btnDecode);
  buttons->addStretch();

  auto* result = new QHBoxLayout;
  result->addWidget(edtResultado);
  result->addWidget(btnClippboard);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Named(new QLabel(QStringLiteral("Texto"), this), "lblTexto"));
  layout->addWidget(edtTexto);
  layout->addLayout(buttons);
  layout->addWidget(Named(new QLabel(QStringLiteral("Resultado"), this), "lblResultado"));
  layout->addLayout(result);
  layout->addStretch();

  connect(btnEncode, &QPushButton::clicked, this, &TfrmBase64::btnEncodeClick);
  connect(btnDecode, &QPushButton::clicked, this, &TfrmBase64::btnDecodeClick);
  connect(btnClippboard, &QToolButton::clicked, this, &TfrmBase64::btnClippboardClick);

  resize(343, 190);
  // Comes after resize because the centring works from the current frame size.
  CentreOnScreen();
}

void TfrmBase64::CentreOnScreen() {
  // Without a screen the window keeps the position it has.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    // The available area leaves out task bars and panels, so the window is centred in the usable
    // part.
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfrmBase64::btnEncodeClick() {
  edtResultado->setText(
      QString::fromStdString(replicador::CodificarValor(edtTexto->text().toStdString())));
}

void TfrmBase64::btnDecodeClick() {
  edtResultado->setText(
      QString::fromStdString(replicador::DecodificarValor(edtTexto->text().toStdString())));
}

void TfrmBase64::btnClippboardClick() {
  // Takes the field as it stands, including changes typed into it after the conversion.
  QGuiApplication::clipboard()->setText(edtResultado->text());
}

}  // namespace velmora
