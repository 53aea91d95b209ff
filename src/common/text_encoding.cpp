/*
 * Converts text between UTF-8 and two single-byte character sets. UTF-8 input is first decoded to
 * code points, and each of these becomes one output byte or the replacement character. The way
 * back from Latin-1 needs no table, because each byte value is its own code point. Malformed input
 * is carried through byte by byte and does not stop a conversion.
 */
#include "common/text_encoding.h"

#include <cstdint>
#include <vector>

namespace replicador {
namespace {

// Code points of Windows-1252 bytes 0x80..0x9F (0 where the byte is undefined).
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes UTF-8 leniently: an invalid byte is taken as the Latin-1 character of that byte.
std::vector<char32_t> Decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many continuation bytes follow. A stray continuation byte (0x80 to
    // 0xBF) or one from 0xF8 up gives -1.
    const int extra = b < 0x80               ? 0
                      : (b & 0xE0) == 0xC0   ? 1
                      : (b & 0xF0) == 0xE0   ? 2
                      : (b & 0xF8) == 0xF0   ? 3
                                             : -1;
    if (extra < 0) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The mask drops the length bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and the loop
    // then makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      // Only the lead byte is consumed, so the bytes after it are examined afresh: C3 41 gives
      // U+00C3 and then "A".
      out.push_back(b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

// Picks the shortest form for the code point: U+00E9 is written as the two bytes C3 A9.
void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Utf8ToLatin1(std::string_view utf8, char replacement) {
  std::string out;
  for (char32_t cp : Decode(utf8)) out += cp <= 0xFF ? static_cast<char>(cp) : replacement;
  return out;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  // Without the cast a byte above 0x7F could be negative and turn into a huge code point.
  for (char c : latin1) Encode(static_cast<unsigned char>(c), out);
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  for (char32_t cp : Decode(utf8)) {
    // These ranges have the same numbers in Windows-1252; the rest is looked up.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = replacement;
    for (int k = 0; k < 32; ++k) {
      if (kCp1252High[k] == cp && cp != 0) {
        // The table index is the offset from 0x80: U+2019 stands at index 18 and becomes 0x92.
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

}  // namespace replicador
