#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace replicador {

// One mailbox of an address list: optional display name and the address itself.
struct TEnderecoEmail {
  std::string Nome;
  std::string Endereco;
};

// Parses an address list as operators type it: mailboxes separated by commas or semicolons,
// each either a bare address or a display name followed by the address in angle brackets.
// Separators inside double quotes or angle brackets belong to the mailbox; empty items are
// dropped.
std::vector<TEnderecoEmail> LerListaEnderecos(std::string_view lista);

// A header value safe to put on one header line: line breaks (which would start a header of
// the sender's choosing) become blanks, and text that is not plain ASCII goes as an RFC 2047
// UTF-8 encoded word.
std::string TextoCabecalho(std::string_view texto);

// "Name <address>" (name encoded as above) or the bare address when there is no name.
std::string CaixaPostal(const TEnderecoEmail& endereco);

}  // namespace replicador
