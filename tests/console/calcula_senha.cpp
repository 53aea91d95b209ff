// A stand-in for the verification-password library: the password of a date "dd/mm/yyyy" is
// "Pv" followed by the date's digits in the order yyyymmdd.
#include <string>

extern "C" __attribute__((visibility("default"))) const char16_t* CalculaSenha(
    const char16_t* data) {
  static thread_local std::u16string senha;
  const std::u16string d(data);
  senha = u"Pv";
  if (d.size() == 10) senha += d.substr(6, 4) + d.substr(3, 2) + d.substr(0, 2);
  return senha.c_str();
}
