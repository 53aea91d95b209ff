/*
 * Converts a setting between readable UTF-8 and its stored form. Encoding goes from UTF-8 to
 * Latin-1 to Base64 and then replaces the slashes; decoding undoes these steps in reverse order.
 * The alphabet and the table built from it at compile time serve the two directions.
 */
#include "common/settings_codec.h"

#include <array>
#include <cstdint>

#include "common/text_encoding.h"

namespace replicador {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kSlashMarker = "!tarvomi!";
constexpr char kPad = '=';
constexpr int kSkipped = -1;

// Resumes after each hit, so inserted text is not searched again. The searched text must not be
// empty, or the loop would never advance.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos;
       hit = text.find(from, start)) {
    result.append(text.substr(start, hit - start)).append(to);
    start = hit + from.size();
  }
  result.append(text.substr(start));
  return result;
}

constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  table.fill(kSkipped);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  // Padding gets a value instead of kSkipped so that it survives the filter and keeps its group
  // four symbols long.
  table[static_cast<unsigned char>(kPad)] = 0;
  return table;
}

constexpr std::array<int, 256> kDecodeTable = MakeDecodeTable();

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < count) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of count bytes yields count + 1 symbols and pads the rest: the single byte 0x41
      // becomes "QQ==".
      out.push_back(k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : kPad);
    }
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (const char c : text) {
    if (kDecodeTable[static_cast<unsigned char>(c)] != kSkipped) symbols.push_back(c);
  }
  // Cuts to whole groups: 10 symbols become 8.
  symbols.resize(symbols.size() / 4 * 4);

  std::string bytes;
  bytes.reserve(symbols.size() / 4 * 3);
  for (std::size_t i = 0; i < symbols.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      group = (group << 6) |
              static_cast<std::uint32_t>(kDecodeTable[static_cast<unsigned char>(symbols[i + k])]);
    }
    bytes.push_back(static_cast<char>(group >> 16));
    bytes.push_back(static_cast<char>(group >> 8));
    bytes.push_back(static_cast<char>(group));
  }
  // A non-empty text has at least four symbols here, so looking two from the end and dropping two
  // bytes stay in range.
  if (!symbols.empty() && symbols.back() == kPad) {
    bytes.pop_back();
    if (symbols[symbols.size() - 2] == kPad) bytes.pop_back();
  }
  return bytes;
}

}  // namespace

std::string CodificarValor(std::string_view text) {
  return ReplaceAll(EncodeBase64(Utf8ToLatin1(text)), "/", kSlashMarker);
}

std::string DecodificarValor(std::string_view encoded) {
  // The marker must go back to "/" before decoding, because its letters are Base64 symbols and
  // would be read as data.
  return Latin1ToUtf8(DecodeBase64(Utf8ToLatin1(ReplaceAll(encoded, kSlashMarker, "/"))));
}

}  // namespace replicador
