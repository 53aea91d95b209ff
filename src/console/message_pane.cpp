#include "message_pane.h"

#include <QScrollBar>

namespace replicador::console {

TMessagePane::TMessagePane(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("Memo1");
  setReadOnly(true);
  // Reasons and the master server's lines run long: wrapped, they read without scrolling
  // sideways, and a path without spaces breaks where it must.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setMaximumBlockCount(0);
}

void TMessagePane::AdicionarLinha(const QString& line) {
  appendPlainText(line);
  ultima_linha_ = QDateTime::currentDateTime();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QStringList TMessagePane::Linhas() const {
  const QString text = toPlainText();
  return text.isEmpty() ? QStringList() : text.split('\n');
}

QString HoraDaLinha(const QDateTime& moment) { return moment.toString("HH:mm:ss"); }

QString LinhaDeMensagem(const QDateTime& moment, const QString& text) {
  return HoraDaLinha(moment) + " - " + text;
}

}  // namespace replicador::console
