#pragma once

#include <string>
#include <string_view>

namespace replicador {

// Reversible encoding of the values kept in Replicador.Ini (database connection details, e-mail
// account data) and of the entity code in the master-server URL. Both programs use this pair, so
// a value prepared with Velmora reads back in the console.
//
// Texts are UTF-8. Internally a value is a Latin-1 byte string: characters above U+00FF cannot be
// represented and become "?"; bytes that are not valid UTF-8 are read as the Latin-1 character of
// the same number. The encoded form is Base64 on one line with every "/" written as
// "!tarvomi!", so it never contains a slash.
//
// Decoding never fails. Characters that are neither Base64 letters nor "=" (line breaks, blanks,
// stray punctuation, anything above U+00FF) are skipped before the text is split into groups of
// four, so a value pasted with surrounding white space still decodes. A trailing incomplete group
// is ignored; "=" counts as zero bits, and a final group ending in "=" or "==" drops one or two
// bytes. Decoded bytes are Latin-1 and come back as UTF-8.
std::string CodificarValor(std::string_view text);
std::string DecodificarValor(std::string_view encoded);

}  // namespace replicador
