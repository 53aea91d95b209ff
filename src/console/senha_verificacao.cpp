/*
 * Loads a shared library for the length of one call, has it compute the password of a date, and
 * compares an answer with the result. A library that cannot be loaded is an Error, while one
 * without the function gives a result that SenhaConfere refuses for every answer.
 */
#include "senha_verificacao.h"

#include <dlfcn.h>

#include "common/error.h"

namespace replicador::console {
namespace {

using TCalculaSenha = const char16_t* (*)(const char16_t*);

// Owns the dlopen handle until the end of the scope. Copies are barred because each would close
// the same handle.
class Biblioteca {
 public:
  explicit Biblioteca(const QString& name)
      : handle_(::dlopen(name.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Biblioteca() {
    if (handle_) ::dlclose(handle_);
  }
  Biblioteca(const Biblioteca&) = delete;
  Biblioteca& operator=(const Biblioteca&) = delete;
  bool Carregada() const { return handle_ != nullptr; }
  void* Simbolo(const char* name) const { return ::dlsym(handle_, name); }

 private:
  void* handle_;
};

// Letters outside a to z stay as they are, so ç and Ç differ.
char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

}  // namespace

TSenhaVerificacao ObterSenhaVerificacao(const QString& biblioteca, const QDate& data) {
  const Biblioteca lib(biblioteca);
  if (!lib.Carregada()) throw Error("A Pavoril.dll não foi encontrada!");
  TSenhaVerificacao senha;
  const auto calcula = reinterpret_cast<TCalculaSenha>(lib.Simbolo("CalculaSenha"));
  if (!calcula) return senha;
  const QString texto = data.toString("dd/MM/yyyy");
  const char16_t* resultado = calcula(reinterpret_cast<const char16_t*>(texto.utf16()));
  // Copied before the library goes away with its buffer.
  senha.Senha = resultado ? QString::fromUtf16(resultado) : QString();
  senha.Calculada = true;
  return senha;
}

bool SenhaConfere(const QString& resposta, const TSenhaVerificacao& senha) {
  // Equal sizes let one index serve both strings.
  if (!senha.Calculada || resposta.size() != senha.Senha.size()) return false;
  for (qsizetype i = 0; i < resposta.size(); ++i) {
    if (AsciiUpper(resposta[i].unicode()) != AsciiUpper(senha.Senha[i].unicode())) return false;
  }
  return true;
}

}  // namespace replicador::console
