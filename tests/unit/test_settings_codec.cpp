#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/settings_codec.h"

namespace replicador {
namespace {

struct CodecCase {
  const char* name;
  std::string plain;
  std::string encoded;
};

// Pairs that must hold in both directions.
const CodecCase kRoundTripCases[] = {
    {"ascii", "abc", "YWJj"},
    {"slash_in_base64_becomes_marker", "\u00FF", "!tarvomi!w=="},
    {"empty", "", ""},
    {"one_pad", "ab", "YWI="},
    {"two_pads", "a", "YQ=="},
    {"accents", "Ação São Paulo é ótimo", "QefjbyBT428gUGF1bG8g6SDzdGltbw=="},
    {"several_slashes", "\u00FF\u00FF\u00FF", "!tarvomi!!tarvomi!!tarvomi!!tarvomi!"},
    {"control_and_nul", std::string("a\0\tb\r\n", 6), "YQAJYg0K"},
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class CodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecRoundTrip, EncodesAndDecodes) {
  const CodecCase& c = GetParam();
  EXPECT_EQ(CodificarValor(c.plain), c.encoded);
  EXPECT_EQ(DecodificarValor(c.encoded), c.plain);
}

INSTANTIATE_TEST_SUITE_P(SettingsCodec, CodecRoundTrip, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsCodec, CharactersBeyondLatin1EncodeAsQuestionMark) {
  EXPECT_EQ(CodificarValor("\u0100"), "Pw==");
  EXPECT_EQ(DecodificarValor(CodificarValor("a\u20ACb\U0001F600c")), "a?b?c");
}

TEST(SettingsCodec, MalformedUtf8InputStillRoundTripsAsLatin1) {
  // A byte that is not valid UTF-8 is read as the Latin-1 character of the same number, so a
  // value typed in a Latin-1 terminal is not lost.
  EXPECT_EQ(CodificarValor("S\xE3o"), "U+Nv");
  EXPECT_EQ(DecodificarValor(CodificarValor("a\x80"
                                            "b")),
            "a\u0080b");
}

TEST(SettingsCodec, LongValueStaysOnOneLine) {
  const std::string value(100, 'x');  // "eHh4" repeated: no "/" to replace
  const std::string encoded = CodificarValor(value);
  EXPECT_EQ(encoded.size(), 136u);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(DecodificarValor(encoded), value);
}

TEST(SettingsCodec, EveryLatin1CharacterRoundTrips) {
  std::string all;
  for (char32_t c = 0; c <= 0xFF; ++c) {
    if (c < 0x80) {
      all.push_back(static_cast<char>(c));
    } else {
      all.push_back(static_cast<char>(0xC0 | (c >> 6)));
      all.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  const std::string encoded = CodificarValor(all);
  EXPECT_EQ(encoded.find('/'), std::string::npos);
  EXPECT_NE(encoded.find("!tarvomi!"), std::string::npos);
  EXPECT_EQ(DecodificarValor(encoded), all);
  // Each character on its own exercises both padding forms.
  for (std::size_t i = 0; i < all.size();) {
    const std::size_t len = static_cast<unsigned char>(all[i]) < 0x80 ? 1 : 2;
    const std::string one = all.substr(i, len);
    EXPECT_EQ(DecodificarValor(CodificarValor(one)), one) << "at byte " << i;
    i += len;
  }
}

struct DecodeCase {
  const char* name;
  std::string encoded;
  std::string plain;
};

// Input that did not come from the encoder: the rule is to skip every character outside the
// Base64 alphabet and "=", then decode complete groups of four.
const DecodeCase kLenientDecodeCases[] = {
    {"fifth_character_ignored", "YWJjZ", "abc"},
    {"partial_group_only", "YWJ", ""},
    {"trailing_partial_after_padding", "YQ==x", "a"},
    {"line_breaks_and_blanks_skipped", " YW\r\nJj\t", "abc"},
    {"stray_punctuation_skipped", "Y!W*J-j", "abc"},
    {"non_latin1_skipped", "YW\u20ACJj", "abc"},
    {"latin1_non_alphabet_skipped", "Y\u00E9WJj", "abc"},
    {"pad_inside_counts_as_zero_bits", "YQ==YWJj", std::string("a\0\0abc", 6)},
    {"decoded_high_bytes_are_latin1", "6eo=", "\u00E9\u00EA"},
    {"broken_marker_loses_only_exclamation", "!tarvomiw==", "\u00B5\u00AA\u00EF\u00A2h\u00B0"},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class CodecLenientDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CodecLenientDecode, DecodesDeterministically) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(DecodificarValor(c.encoded), c.plain);
}

INSTANTIATE_TEST_SUITE_P(SettingsCodec, CodecLenientDecode,
                         ::testing::ValuesIn(kLenientDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace replicador
