#pragma once
#include <cstdint>
#include <string>

namespace replicador {

// One column or parameter value with its Firebird type family, so that values read from one
// database are written to another without loss (exact NUMERIC, raw date/time, BLOB bytes).
class Value {
 public:
  enum class Kind {
    Null,
    Integer,
    Float,
    Text,
    Boolean,
    Date,
    Time,
    Timestamp,
    Blob,
    TextBlob,
    Array
  };

  Value() = default;
  static Value Null() { return Value(); }
  // An exact number: integer / 10^scale (scale 0 for plain integers).
  static Value Integer(int64_t number, int scale = 0);
  static Value Float(double number);
  static Value Text(std::string text);
  static Value Boolean(bool value);
  // Firebird's encodings: days since 1858-11-17 and ten-thousandths of a second.
  static Value Date(int32_t days);
  static Value Time(uint32_t fractions);
  static Value Timestamp(int32_t days, uint32_t fractions);
  static Value Blob(std::string bytes);
  static Value TextBlob(std::string text);
  // An ARRAY column's contents as the client's slice bytes, with the description of their
  // layout that the data layer needs to write them back (opaque outside it).
  static Value Array(std::string slice, std::string layout);
  // Calendar helpers for tests and callers that build dates.
  static Value FromDate(int year, int month, int day);
  static Value FromTimestamp(int year, int month, int day, int hour, int minute, int second,
                             int fractions = 0);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  int64_t number() const { return number_; }
  int scale() const { return scale_; }
  double real() const { return real_; }
  int32_t days() const { return static_cast<int32_t>(number_); }
  uint32_t fractions() const { return fractions_; }
  const std::string& bytes() const { return text_; }
  const std::string& layout() const { return layout_; }

  // The value as text: decimal numbers with their scale, dates as yyyy-mm-dd, times as
  // hh:mm:ss[.ffff], True/False, text and text BLOBs as they are. Null gives "".
  std::string AsString() const;
  // Whether AsString shows the value (binary BLOBs and arrays do not).
  bool ShowsAsText() const { return kind_ != Kind::Blob && kind_ != Kind::Array; }
  // Integer value (numbers truncated, text parsed); throws Error when not a number.
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;

  bool operator==(const Value& other) const;

 private:
  Kind kind_ = Kind::Null;
  int64_t number_ = 0;
  int scale_ = 0;
  uint32_t fractions_ = 0;
  double real_ = 0;
  std::string text_;
  std::string layout_;
};

}  // namespace replicador
