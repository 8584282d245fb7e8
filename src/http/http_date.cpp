#include "http/http_date.hpp"
#include "lib/text.hpp"

#include <array>
#include <cstdio>

namespace http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text; every reader returns false on a mismatch.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  bool Number(std::size_t minDigits, std::size_t maxDigits, int& value) {
    std::size_t n = 0;
    value = 0;
    while (n < maxDigits && n < text_.size() && lib::IsDigit(text_[n]))
      value = value * 10 + (text_[n++] - '0');
    if (n < minDigits) return false;
    text_.remove_prefix(n);
    return true;
  }
  template <std::size_t N>
  bool OneOf(const std::array<std::string_view, N>& words, int& index) {
    for (std::size_t i = 0; i < N; ++i)
      if (Literal(words[i])) {
        index = static_cast<int>(i);
        return true;
      }
    return false;
  }
  bool Blank() { return Literal(" "); }
  bool AtEnd() const { return text_.empty(); }

 private:
  std::string_view text_;
};

struct Fields {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

bool readTime(Reader& in, Fields& f) {
  return in.Number(2, 2, f.hour) && in.Literal(":") && in.Number(2, 2, f.minute) &&
         in.Literal(":") && in.Number(2, 2, f.second);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool readImfFixdate(std::string_view text, Fields& f) {
  Reader in(text);
  int weekday;
  return in.OneOf(kDays, weekday) && in.Literal(", ") && in.Number(2, 2, f.day) && in.Blank() &&
         in.OneOf(kMonths, f.month) && in.Blank() && in.Number(4, 4, f.year) && in.Blank() &&
         readTime(in, f) && in.Literal(" GMT") && in.AtEnd();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year is taken in 1970..2069.
bool readRfc850(std::string_view text, Fields& f) {
  Reader in(text);
  int weekday;
  if (!(in.OneOf(kLongDays, weekday) && in.Literal(", ") && in.Number(2, 2, f.day) &&
        in.Literal("-") && in.OneOf(kMonths, f.month) && in.Literal("-") &&
        in.Number(2, 2, f.year) && in.Blank() && readTime(in, f) && in.Literal(" GMT") &&
        in.AtEnd()))
    return false;
  f.year += f.year < 70 ? 2000 : 1900;
  return true;
}

// "Sun Nov  6 08:49:37 1994"
bool readAsctime(std::string_view text, Fields& f) {
  Reader in(text);
  int weekday;
  if (!(in.OneOf(kDays, weekday) && in.Blank() && in.OneOf(kMonths, f.month) && in.Blank()))
    return false;
  in.Blank();  // a one-digit day is padded with a blank
  return in.Number(1, 2, f.day) && in.Blank() && readTime(in, f) && in.Blank() &&
         in.Number(4, 4, f.year) && in.AtEnd();
}

}  // namespace

std::string FormatHttpDate(SysSeconds time) {
  using namespace std::chrono;
  sys_days days = floor<std::chrono::days>(time);
  year_month_day ymd{days};
  hh_mm_ss hms{time - days};
  weekday wd{days};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[wd.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<SysSeconds> ParseHttpDate(std::string_view text) {
  Fields f;
  if (!readImfFixdate(text, f) && !readRfc850(text, f) && !readAsctime(text, f))
    return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month + 1)},
                     day{static_cast<unsigned>(f.day)}};
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  return sys_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

}  // namespace http
