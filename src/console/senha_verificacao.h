#pragma once
#include <QDate>
#include <QString>

namespace replicador::console {

// The library that computes the day's verification password, loaded by name at each check
// (the system's usual library search, or a path). It exports
//   extern "C" const char16_t* CalculaSenha(const char16_t* data);
// taking the date as NUL-terminated UTF-16 "dd/mm/yyyy" and returning the password as
// NUL-terminated UTF-16, readable until the library is unloaded.
inline constexpr const char* kBibliotecaSenhaPadrao = "libpavoril.so";
inline constexpr const char* kChaveBibliotecaSenha = "PAVORILLIB";

// The password for that date. Throws Error "A Pavoril.dll não foi encontrada!" when the
// library cannot be loaded. A library without CalculaSenha gives an empty, unmatched result.
struct TSenhaVerificacao {
  bool Calculada = false;  // false: no password can be accepted
  QString Senha;
};
TSenhaVerificacao ObterSenhaVerificacao(const QString& biblioteca, const QDate& data);

// The answer matches when it equals the password ignoring the letter case of A to Z only.
bool SenhaConfere(const QString& resposta, const TSenhaVerificacao& senha);

}  // namespace replicador::console
