/*
 * Recovers database names from the text of a cycle's failures and lays them out for a tooltip. The
 * failure's Kind selects the candidates and a regular expression cuts the name out of the line, so
 * the result depends on the exact wording of those lines; one that does not match is passed over.
 */
#include "fora_da_rede.h"

#include <QRegularExpression>

namespace replicador::console {
namespace {

// A tooltip line this wide still reads at a glance; the names go on in the next one.
constexpr qsizetype kLarguraDaDica = 72;

}  // namespace

QList<TBancoForaDaRede> BancosForaDaRede(const TActionOutcome& outcome) {
  // "BANCO LOJA1 ESTÁ FORA DA REDE" gives LOJA1; other text may come before BANCO, but the line
  // must end with REDE.
  static const QRegularExpression linha("BANCO (.+) ESTÁ FORA DA REDE$");
  QList<TBancoForaDaRede> bancos;
  QStringList vistos;
  for (const TFailure& f : outcome.Failures) {
    if (f.Kind != TFailureKind::LostDatabase) continue;
    const auto match = linha.match(QString::fromStdString(f.Line));
    if (!match.hasMatch() || vistos.contains(match.captured(1))) continue;
    vistos << match.captured(1);
    bancos << TBancoForaDaRede{match.captured(1), {}};
  }
  return bancos;
}

QStringList BancosNaoColetados(const TActionOutcome& outcome) {
  // The lazy group stops at the first bar: "ERROR: LOJA1 | A | B" gives LOJA1. Repeated names are
  // kept here.
  static const QRegularExpression linha("^ERROR: (.+?) \\| ");
  QStringList bancos;
  for (const TFailure& f : outcome.Failures) {
    if (f.Kind != TFailureKind::CollectionFailure) continue;
    const auto match = linha.match(QString::fromStdString(f.Line));
    if (match.hasMatch()) bancos << match.captured(1);
  }
  return bancos;
}

QString TextoForaDaRede(const QList<TBancoForaDaRede>& bancos) {
  if (bancos.isEmpty()) return {};
  QString texto = bancos.size() == 1 ? QString("1 banco fora da rede:")
                                     : QString::number(bancos.size()) + " bancos fora da rede:";
  qsizetype largura = texto.size();
  for (qsizetype i = 0; i < bancos.size(); ++i) {
    QString nome = bancos[i].Nome;
    if (bancos[i].Desde.isValid())
      nome += " (desde " + bancos[i].Desde.toString("dd/MM HH:mm") + ")";
    if (i + 1 < bancos.size()) nome += ',';
    // Date and comma are already in nome and so are counted. After the 21 characters of "1 banco
    // fora da rede:" a name of 50 makes exactly 72 and stays; one of 51 moves to the next line.
    // Names are never split, so a very long one can pass the limit.
    if (largura + 1 + nome.size() > kLarguraDaDica) {
      texto += "\n  ";
      largura = 2;
    } else {
      texto += ' ';
      ++largura;
    }
    texto += nome;
    largura += nome.size();
  }
  return texto;
}

}  // namespace replicador::console
