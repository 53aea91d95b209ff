#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace velmora {

// The one window of the encoder: a value in, its encoded or decoded form out, and a button that
// copies the result so it can be pasted into Replicador.Ini.
class TfrmBase64 : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmBase64(QWidget* parent = nullptr);

 private slots:
  void btnEncodeClick();
  void btnDecodeClick();
  void btnClippboardClick();

 private:
  void CentreOnScreen();

  QLineEdit* edtTexto;
  QPushButton* btnEncode;
  QPushButton* btnDecode;
  QLineEdit* edtResultado;
  QToolButton* btnClippboard;
};

}  // namespace velmora
