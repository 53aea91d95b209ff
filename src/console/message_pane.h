#pragma once
#include <QDateTime>
#include <QPlainTextEdit>
#include <QString>

namespace replicador::console {

// The message pane (Memo1): one line per message, no line limit, scrolled to the newest line.
class TMessagePane : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMessagePane(QWidget* parent = nullptr);
  // Adds the line exactly as given.
  void AdicionarLinha(const QString& line);
  QStringList Linhas() const;
  // When the last line was added (the pane's creation before the first).
  QDateTime UltimaLinha() const { return ultima_linha_; }

 private:
  QDateTime ultima_linha_ = QDateTime::currentDateTime();
};

// "hh:nn:ss" of the moment (24-hour clock, two digits each).
QString HoraDaLinha(const QDateTime& moment);
// A component message as the pane shows it: the time, " - " and the text.
QString LinhaDeMensagem(const QDateTime& moment, const QString& text);

inline constexpr const char* kVerificandoConexoes = " - VERIFICANDO CONEXÕES...";
inline constexpr const char* kBancoOffLine =
    " ----- ATENÇÃO ----- Banco do Replicador está OffLine";

}  // namespace replicador::console
