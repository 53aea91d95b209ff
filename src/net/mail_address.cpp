/*
 * Reads typed address lists into mailboxes and writes mailboxes back as header text.
 * LerListaEnderecos cuts the list into items and hands each to LerCaixaPostal, which splits it
 * into name and address. In the other direction CaixaPostal passes both parts through
 * TextoCabecalho, which leaves plain text alone and turns the rest into Base64 encoded words.
 * Nothing is kept between calls.
 */
#include "net/mail_address.h"

#include "common/sql_text.h"

namespace replicador {
namespace {

// Three bytes give four characters, and a remainder of one or two bytes is filled up with '=', so
// the length is a multiple of four: "Man" gives "TWFu", "M" gives "TQ==".
std::string Base64(std::string_view bytes) {
  static constexpr char kAlfabeto[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended, which would
    // spoil the upper bits and the table index.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlfabeto[n >> 18], kAlfabeto[(n >> 12) & 63], kAlfabeto[(n >> 6) & 63],
            kAlfabeto[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlfabeto[n >> 18], kAlfabeto[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlfabeto[n >> 18], kAlfabeto[(n >> 12) & 63], kAlfabeto[(n >> 6) & 63], '='};
  }
  return out;
}

bool PrecisaCodificar(std::string_view texto) {
  for (const char c : texto) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters, tab and DEL included, force encoding just as non-ASCII bytes do.
    if (u >= 0x7F || u < 0x20) return true;
  }
  // Plain text holding "=?" could be taken for an encoded word by the reader, so it is encoded as
  // well.
  return texto.find("=?") != std::string_view::npos;
}

// Characters that would change the meaning of a display name unless it is quoted.
bool PrecisaAspas(std::string_view nome) {
  return nome.find_first_of("()<>[]:;@\\,.\"") != std::string_view::npos;
}

TEnderecoEmail LerCaixaPostal(std::string_view item) {
  const std::string texto = Trim(item);
  const size_t abre = texto.rfind('<');
  const size_t fecha = texto.rfind('>');
  // Without a pair of brackets in the right order the whole text counts as the address and the
  // name stays empty.
  if (abre == std::string::npos || fecha == std::string::npos || fecha < abre) return {"", texto};
  std::string nome = Trim(std::string_view(texto).substr(0, abre));
  if (nome.size() >= 2 && nome.front() == '"' && nome.back() == '"') {
    std::string sem_aspas;
    for (size_t i = 1; i + 1 < nome.size(); ++i) {
      // Drops the backslash and keeps the character after it. The bound stops the skip from
      // landing on the closing quote.
      if (nome[i] == '\\' && i + 2 < nome.size()) ++i;
      sem_aspas += nome[i];
    }
    nome = sem_aspas;
  }
  return {nome, Trim(std::string_view(texto).substr(abre + 1, fecha - abre - 1))};
}

}  // namespace

std::vector<TEnderecoEmail> LerListaEnderecos(std::string_view lista) {
  std::vector<TEnderecoEmail> enderecos;
  std::string item;
  bool aspas = false;
  bool colchete = false;
  const auto fechar_item = [&] {
    TEnderecoEmail endereco = LerCaixaPostal(item);
    // Skips empty items, so "a@x;;b@y" gives two mailboxes.
    if (!endereco.Endereco.empty()) enderecos.push_back(std::move(endereco));
    item.clear();
  };
  for (size_t i = 0; i < lista.size(); ++i) {
    const char c = lista[i];
    // Copies the pair untouched: an escaped quote must not end the quoted part, and LerCaixaPostal
    // removes the backslash later.
    if (aspas && c == '\\' && i + 1 < lista.size()) {
      item += c;
      item += lista[++i];
      continue;
    }
    if (c == '"' && !colchete) aspas = !aspas;
    if (!aspas && c == '<') colchete = true;
    if (!aspas && c == '>') colchete = false;
    if (!aspas && !colchete && (c == ',' || c == ';')) {
      fechar_item();
      continue;
    }
    item += c;
  }
  // The last item has no separator after it.
  fechar_item();
  return enderecos;
}

std::string TextoCabecalho(std::string_view texto) {
  std::string linha;
  for (const char c : texto) linha += (c == '\r' || c == '\n') ? ' ' : c;
  if (!PrecisaCodificar(linha)) return linha;
  // Encoded words are limited to 75 characters; split on UTF-8 character boundaries.
  constexpr size_t kBytesPorPalavra = 45;
  std::string resultado;
  size_t inicio = 0;
  while (inicio < linha.size()) {
    // 45 bytes become 60 Base64 characters; with the 10 of "=?UTF-8?B?" and the 2 of "?=" a word
    // is at most 72 long.
    size_t fim = std::min(linha.size(), inicio + kBytesPorPalavra);
    while (fim < linha.size() && (static_cast<unsigned char>(linha[fim]) & 0xC0) == 0x80) --fim;
    // Decoders drop the blank between two adjacent encoded words, so it does not show up in the
    // text.
    if (!resultado.empty()) resultado += ' ';
    resultado += "=?UTF-8?B?" + Base64(std::string_view(linha).substr(inicio, fim - inicio)) + "?=";
    inicio = fim;
  }
  return resultado;
}

std::string CaixaPostal(const TEnderecoEmail& endereco) {
  if (endereco.Nome.empty()) return TextoCabecalho(endereco.Endereco);
  const std::string destino = "<" + TextoCabecalho(endereco.Endereco) + ">";
  std::string nome = TextoCabecalho(endereco.Nome);
  // An encoded word is not decoded inside quotes, so only a name that came back unchanged is
  // quoted.
  if (nome == endereco.Nome && PrecisaAspas(nome)) {
    std::string entre_aspas = "\"";
    for (const char c : nome) {
      // The name Ana "Bia" becomes "Ana \"Bia\"".
      if (c == '"' || c == '\\') entre_aspas += '\\';
      entre_aspas += c;
    }
    nome = entre_aspas + "\"";
  }
  return nome + " " + destino;
}

}  // namespace replicador
