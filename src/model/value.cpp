/*
 * Holds one database value and turns it into text, integer, double or boolean. The factories set
 * the kind and the fields it uses: days, booleans and unscaled integers share number_, times of
 * day use fractions_, and text, blob bytes and array slices share text_. The conversions choose by
 * kind, and several fall back on AsString, so a change to its text also changes what they return.
 */
#include "model/value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/error.h"

namespace replicador {
namespace {

// Days since 1858-11-17 (Firebird's day zero) from a civil date and back.
int32_t DaysFromCivil(int y, int m, int d) {
  // January and February count as months of the previous year, which puts the leap day last in the
  // year. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; unix_days is
  // then 0 and the result 40587.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted first to round down.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unix_days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return static_cast<int32_t>(unix_days + 40587);
}

void CivilFromDays(int32_t fb_days, int& y, int& m, int& d) {
  // Undoes the two offsets of DaysFromCivil, giving days since 0000-03-01.
  int64_t z = static_cast<int64_t>(fb_days) - 40587 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March: 0 to 9 are March to December, 10 and 11 are January and February, which
  // belong to the next calendar year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::string FormatDate(int32_t days) {
  int y, m, d;
  CivilFromDays(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string FormatTime(uint32_t fractions) {
  // A unit is a ten-thousandth of a second: 471090250 is 47109 s and 250 units, printed as
  // 13:05:09.0250.
  const uint32_t seconds = fractions / 10000;
  const uint32_t rest = fractions % 10000;
  char buf[32];
  if (rest)
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%04u", seconds / 3600, (seconds / 60) % 60,
                  seconds % 60, rest);
  else
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
  return buf;
}

std::string FormatScaled(int64_t number, int scale) {
  if (scale >= 0) {
    std::string digits = std::to_string(number);
    // 12 at scale 2 reads 1200; zero gets no extra zeros.
    if (scale > 0 && number != 0) digits.append(static_cast<size_t>(scale), '0');
    return digits;
  }
  const bool negative = number < 0;
  // Work on the magnitude as unsigned so that INT64_MIN is safe.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  std::string digits = std::to_string(magnitude);
  const size_t places = static_cast<size_t>(-scale);
  // Pads so that a digit stands before the point: -5 at scale -2 goes from 5 to 005, then to
  // -0.05.
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, ".");
  return (negative ? "-" : "") + digits;
}

}  // namespace

Value Value::Integer(int64_t number, int scale) {
  Value v;
  v.kind_ = Kind::Integer;
  v.number_ = number;
  v.scale_ = scale;
  return v;
}
Value Value::Float(double number) {
  Value v;
  v.kind_ = Kind::Float;
  v.real_ = number;
  return v;
}
Value Value::Text(std::string text) {
  Value v;
  v.kind_ = Kind::Text;
  v.text_ = std::move(text);
  return v;
}
Value Value::Boolean(bool value) {
  Value v;
  v.kind_ = Kind::Boolean;
  v.number_ = value ? 1 : 0;
  return v;
}
Value Value::Date(int32_t days) {
  Value v;
  v.kind_ = Kind::Date;
  v.number_ = days;
  return v;
}
Value Value::Time(uint32_t fractions) {
  Value v;
  v.kind_ = Kind::Time;
  v.fractions_ = fractions;
  return v;
}
Value Value::Timestamp(int32_t days, uint32_t fractions) {
  Value v;
  v.kind_ = Kind::Timestamp;
  v.number_ = days;
  v.fractions_ = fractions;
  return v;
}
Value Value::Blob(std::string bytes) {
  Value v;
  v.kind_ = Kind::Blob;
  v.text_ = std::move(bytes);
  return v;
}
Value Value::TextBlob(std::string text) {
  Value v;
  v.kind_ = Kind::TextBlob;
  v.text_ = std::move(text);
  return v;
}
Value Value::Array(std::string slice, std::string layout) {
  Value v;
  v.kind_ = Kind::Array;
  v.text_ = std::move(slice);
  v.layout_ = std::move(layout);
  return v;
}
Value Value::FromDate(int year, int month, int day) {
  return Date(DaysFromCivil(year, month, day));
}
Value Value::FromTimestamp(int year, int month, int day, int hour, int minute, int second,
                           int fractions) {
  // The last unit of a day, 23:59:59 with 9999, gives 863999999, which still fits an int.
  return Timestamp(DaysFromCivil(year, month, day),
                   static_cast<uint32_t>((hour * 3600 + minute * 60 + second) * 10000 + fractions));
}

std::string Value::AsString() const {
  switch (kind_) {
    case Kind::Null:
      return {};
    case Kind::Integer:
      return FormatScaled(number_, scale_);
    case Kind::Float: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", real_);
      return buf;
    }
    case Kind::Boolean:
      return number_ ? "True" : "False";
    case Kind::Date:
      return FormatDate(days());
    case Kind::Time:
      return FormatTime(fractions_);
    case Kind::Timestamp:
      return FormatDate(days()) + " " + FormatTime(fractions_);
    case Kind::Text:
    case Kind::Blob:
    case Kind::TextBlob:
    case Kind::Array:
      return text_;
  }
  return {};
}

int64_t Value::AsInteger() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Integer: {
      int64_t n = number_;
      // Drops the decimals by truncation: 1999 at scale -2 (19.99) gives 19, and -1999 gives -19.
      for (int s = scale_; s < 0; ++s) n /= 10;
      for (int s = 0; s < scale_; ++s) n *= 10;
      return n;
    }
    case Kind::Float:
      return static_cast<int64_t>(real_);
    case Kind::Boolean:
      return number_;
    case Kind::Text:
    case Kind::TextBlob: {
      const char* begin = text_.c_str();
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(begin, &end, 10);
      while (end && (*end == ' ')) ++end;
      // Trailing blanks are allowed, but empty text, 12.5 and numbers beyond 64 bits raise.
      if (end == begin || (end && *end) || errno)
        throw Error("'" + text_ + "' is not a valid integer value");
      return n;
    }
    default:
      throw Error("'" + AsString() + "' is not a valid integer value");
  }
}

double Value::AsFloat() const {
  switch (kind_) {
    case Kind::Float:
      return real_;
    case Kind::Integer:
      return static_cast<double>(number_) * std::pow(10.0, scale_);
    case Kind::Null:
      return 0;
    default:
      // strtod stops at the first character that does not fit, so the text 12abc gives 12 here
      // while AsInteger raises.
      return std::strtod(AsString().c_str(), nullptr);
  }
}

bool Value::AsBoolean() const {
  if (kind_ == Kind::Boolean || kind_ == Kind::Integer) return number_ != 0;
  // The spelling must match exactly and other text counts as false; a Float of 1 prints as 1 and
  // so counts as true.
  return AsString() == "True" || AsString() == "true" || AsString() == "1";
}

bool Value::operator==(const Value& other) const {
  // Compares the representation, not the numeric worth: 10 at scale -1 differs from 1 at scale 0,
  // and Boolean true from Integer 1.
  return kind_ == other.kind_ && number_ == other.number_ && scale_ == other.scale_ &&
         fractions_ == other.fractions_ && real_ == other.real_ && text_ == other.text_ &&
         layout_ == other.layout_;
}

}  // namespace replicador
