#include "http/form.hpp"

#include <optional>
#include <utility>

#include <boost/beast/core/string.hpp>

#include "http/path.hpp"
#include "lib/text.hpp"

namespace http {
namespace {

using Field = std::pair<std::string, std::string>;
using Parameters = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view kUrlEncoded = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";

// ---- Header values with parameters: `type; name=value; name="quoted \" value"` ----

// The lower-cased value before the first ";", such as a media type.
std::string leadingValue(std::string_view header) {
  return lib::ToLower(lib::Trim(header.substr(0, header.find(';'))));
}

bool isValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b != 0x7F && c != ';' && c != '"';
}

// Reads a quoted string whose opening quotation mark has been consumed; nothing when it does not
// end.
std::optional<std::string> readQuoted(std::string_view& rest) {
  std::string value;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"') {
      rest.remove_prefix(i + 1);
      return value;
    }
    if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
    value += rest[i];
  }
  return std::nullopt;
}

// The parameters after the first ";", names lower-cased. Nothing when they are malformed or a
// name is given twice, since it is then unclear what the sender meant.
std::optional<Parameters> parameters(std::string_view header) {
  Parameters result;
  const std::size_t start = header.find(';');
  if (start == std::string_view::npos) return result;
  std::string_view rest = header.substr(start + 1);
  while (true) {
    rest = lib::TrimStart(rest);
    if (rest.empty()) return result;
    if (rest.front() == ';') {  // an empty parameter
      rest.remove_prefix(1);
      continue;
    }
    const std::size_t equals = rest.find_first_of("=;");
    if (equals == std::string_view::npos || rest[equals] != '=') return std::nullopt;
    const std::string name = lib::ToLower(lib::Trim(rest.substr(0, equals)));
    if (name.empty()) return std::nullopt;
    rest.remove_prefix(equals + 1);
    rest = lib::TrimStart(rest);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      std::optional<std::string> quoted = readQuoted(rest);
      if (!quoted) return std::nullopt;
      value = std::move(*quoted);
    } else {
      std::size_t n = 0;
      while (n < rest.size() && isValueByte(rest[n])) ++n;
      value = std::string(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    rest = lib::TrimStart(rest);
    if (!rest.empty()) {
      if (rest.front() != ';') return std::nullopt;
      rest.remove_prefix(1);
    }
    if (!result.emplace(name, std::move(value)).second) return std::nullopt;
  }
}

// ---- URL encoding ----

// Adds the pairs of a URL-encoded text ("a=1&b=x+y%21"), "+" read as a blank.
void addUrlEncoded(std::string_view text, Form& form) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    // A ";" was once a second pair separator; a pair holding one is ambiguous and dropped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t equals = pair.find('=');
    std::optional<std::string> name = PercentDecode(pair.substr(0, equals), PlusSign::kBlank);
    std::optional<std::string> value = PercentDecode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1),
        PlusSign::kBlank);
    if (!name || !value) continue;
    form.Add(std::move(*name), std::move(*value));
  }
}

// ---- Multipart ----

// Finds a fixed pattern in a text that is read forward only, each byte at most once (KMP), so
// that a large body with many near-delimiters costs no more than its length.
class Finder {
 public:
  explicit Finder(std::string pattern) : pattern_(std::move(pattern)), border_(pattern_.size()) {
    for (std::size_t i = 1, k = 0; i < pattern_.size(); ++i) {
      while (k > 0 && pattern_[i] != pattern_[k]) k = border_[k - 1];
      if (pattern_[i] == pattern_[k]) ++k;
      border_[i] = k;
    }
  }

  std::size_t size() const { return pattern_.size(); }

  // The next occurrence that starts at or after `from`, which must lie after the start of the
  // occurrence found last. Asking again from just after an occurrence goes on with the scan
  // where it stopped, so overlapping occurrences cost nothing extra.
  std::size_t Find(std::string_view text, std::size_t from) {
    if (from >= resume_) {
      resume_ = from;
      matched_ = 0;
    } else {
      // Keep only the partial matches that start at `from` or later.
      while (matched_ > 0 && resume_ - matched_ < from) matched_ = border_[matched_ - 1];
    }
    for (std::size_t i = resume_; i < text.size(); ++i) {
      if (matched_ == 0) {
        i = text.find(pattern_[0], i);
        if (i == std::string_view::npos) break;
      }
      while (matched_ > 0 && text[i] != pattern_[matched_]) matched_ = border_[matched_ - 1];
      if (text[i] == pattern_[matched_]) ++matched_;
      if (matched_ == pattern_.size()) {
        resume_ = i + 1;
        matched_ = border_[matched_ - 1];
        return i + 1 - pattern_.size();
      }
    }
    resume_ = text.size();
    matched_ = 0;
    return std::string_view::npos;
  }

 private:
  std::string pattern_;
  std::vector<std::size_t> border_;  // border_[i]: longest proper border of pattern_[0..i]
  std::size_t resume_ = 0;           // where the scan stopped
  std::size_t matched_ = 0;          // bytes of the pattern matched just before resume_
};

enum class LineEnd { kNone, kNextPart, kClose };

// What follows "--boundary" at `at`: optional blanks and CRLF (another part starts after it), or
// "--", optional blanks and CRLF or the end (the last part has ended). `next` receives the
// position after the line.
LineEnd delimiterLine(std::string_view body, std::size_t at, std::size_t& next) {
  const bool close = body.substr(at, 2) == "--";
  if (close) at += 2;
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
  if (close && at == body.size()) {
    next = at;
    return LineEnd::kClose;
  }
  if (body.substr(at, 2) != "\r\n") return LineEnd::kNone;
  next = at + 2;
  return close ? LineEnd::kClose : LineEnd::kNextPart;
}

// Whether the bytes after "\r\n--boundary" at `at` make it a delimiter rather than part content.
bool endsPart(std::string_view body, std::size_t at) {
  if (at == body.size()) return true;
  const char c = body[at];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || body.substr(at, 2) == "--";
}

struct Part {
  std::string disposition;  // the first Content-Disposition header, empty when none
  std::size_t bodyStart = 0;
};

bool isHeaderNameByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b != 0x7F && c != ':';
}

// Reads the header lines of a part up to the empty line; nothing when they are malformed.
std::optional<Part> readHeaders(std::string_view body, std::size_t at) {
  Part part;
  bool seen = false;  // a header line was read, which a folded line may continue
  bool haveDisposition = false;
  bool inDisposition = false;  // the last header read is the one kept
  while (true) {
    const std::size_t end = body.find("\r\n", at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = body.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (!seen) return std::nullopt;
      if (inDisposition) {
        part.disposition += ' ';
        part.disposition += lib::Trim(line);
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!isHeaderNameByte(c)) return std::nullopt;
    }
    inDisposition = !haveDisposition && boost::beast::iequals(name, "Content-Disposition");
    if (inDisposition) {
      part.disposition = std::string(lib::Trim(line.substr(colon + 1)));
      haveDisposition = true;
    }
    seen = true;
  }
  part.bodyStart = at;
  return part;
}

// The field a part holds: a form-data part with a name and no file name.
std::optional<Field> fieldOf(const Part& part, std::string_view content) {
  if (leadingValue(part.disposition) != "form-data") return std::nullopt;
  std::optional<Parameters> params = parameters(part.disposition);
  if (!params || params->contains("filename")) return std::nullopt;
  const auto name = params->find("name");
  if (name == params->end() || name->second.empty()) return std::nullopt;
  return Field(name->second, std::string(content));
}

// The fields of a multipart body, in order; nothing at the first structural error.
std::optional<std::vector<Field>> multipartFields(std::string_view body,
                                                  std::string_view boundary) {
  const std::string dashBoundary = "--" + std::string(boundary);
  Finder delimiter("\r\n" + dashBoundary);
  std::vector<Field> fields;

  // The first delimiter line, after an optional preamble.
  std::size_t at = 0;
  LineEnd end = LineEnd::kNone;
  if (body.starts_with(dashBoundary)) end = delimiterLine(body, dashBoundary.size(), at);
  for (std::size_t from = 0; end == LineEnd::kNone;) {
    const std::size_t found = delimiter.Find(body, from);
    if (found == std::string_view::npos) return std::nullopt;
    end = delimiterLine(body, found + delimiter.size(), at);
    from = found + 1;
  }

  while (end == LineEnd::kNextPart) {
    const std::optional<Part> part = readHeaders(body, at);
    if (!part) return std::nullopt;
    // The content ends at the next delimiter, which may follow the headers at once.
    std::size_t contentEnd = std::string_view::npos;
    std::size_t lineStart = 0;
    if (body.substr(part->bodyStart).starts_with(dashBoundary) &&
        endsPart(body, part->bodyStart + dashBoundary.size())) {
      contentEnd = part->bodyStart;
      lineStart = contentEnd + dashBoundary.size();
    }
    for (std::size_t from = part->bodyStart; contentEnd == std::string_view::npos;) {
      const std::size_t found = delimiter.Find(body, from);
      if (found == std::string_view::npos) return std::nullopt;
      if (endsPart(body, found + delimiter.size())) {
        contentEnd = found;
        lineStart = found + delimiter.size();
      }
      from = found + 1;
    }
    end = delimiterLine(body, lineStart, at);
    if (end == LineEnd::kNone) return std::nullopt;
    std::optional<Field> field =
        fieldOf(*part, body.substr(part->bodyStart, contentEnd - part->bodyStart));
    if (field) fields.push_back(std::move(*field));
  }
  return fields;
}

void addMultipart(std::string_view contentType, std::string_view body, Form& form) {
  const std::optional<Parameters> params = parameters(contentType);
  if (!params) return;
  const auto boundary = params->find("boundary");
  if (boundary == params->end() || boundary->second.empty()) return;
  std::optional<std::vector<Field>> fields = multipartFields(body, boundary->second);
  if (!fields) return;
  for (Field& field : *fields) form.Add(std::move(field.first), std::move(field.second));
}

}  // namespace

void Form::Add(std::string name, std::string value) {
  values_[std::move(name)].push_back(std::move(value));
}

std::string_view Form::Value(std::string_view name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? std::string_view() : std::string_view(found->second.front());
}

std::span<const std::string> Form::Values(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return {};
  return found->second;
}

Form ParseForm(std::string_view contentType, std::string_view body, std::string_view rawQuery) {
  Form form;
  const std::string mediaType = leadingValue(contentType);
  if (mediaType == kUrlEncoded) {
    addUrlEncoded(body, form);
    addUrlEncoded(rawQuery, form);
  } else if (mediaType == kMultipart) {
    addUrlEncoded(rawQuery, form);
    addMultipart(contentType, body, form);
  } else {
    addUrlEncoded(rawQuery, form);
  }
  return form;
}

}  // namespace http
