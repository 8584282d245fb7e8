#include "http/sniff.hpp"

#include <array>

namespace http {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t kSniffLength = 512;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kXml = "text/xml; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

bool isWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// A byte that never occurs in text: controls other than tab, line feed, form feed, carriage
// return and escape.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

std::string_view skipWhitespace(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && isWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i);
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// An HTML signature: after leading whitespace, the tag name in any case, then a blank or ">".
bool matchesHtml(std::string_view data, std::string_view tag) {
  data = skipWhitespace(data);
  if (data.size() <= tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (upper(data[i]) != tag[i]) return false;
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

struct Signature {
  std::string_view pattern;
  std::string_view mask;  // empty: every byte must be equal
  std::string_view type;
};

bool matches(std::string_view data, const Signature& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    auto mask = static_cast<unsigned char>(sig.mask.empty() ? '\xFF' : sig.mask[i]);
    if ((static_cast<unsigned char>(data[i]) & mask) != static_cast<unsigned char>(sig.pattern[i]))
      return false;
  }
  return true;
}

constexpr std::array kHtmlTags = {
    "<!DOCTYPE HTML"sv,
    "<HTML"sv,
    "<HEAD"sv,
    "<SCRIPT"sv,
    "<IFRAME"sv,
    "<H1"sv,
    "<DIV"sv,
    "<FONT"sv,
    "<TABLE"sv,
    "<A"sv,
    "<STYLE"sv,
    "<TITLE"sv,
    "<B"sv,
    "<BODY"sv,
    "<BR"sv,
    "<P"sv,
    "<!--"sv,
};

// Signatures looked at from the very first byte, in order.
const Signature kSignatures[] = {
    {"%PDF-"sv, {}, "application/pdf"},
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, {}, kText},
    // Images.
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    // Audio and video.
    {".snd"sv, {}, "audio/basic"},
    {"FORM\0\0\0\0AIFF"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\0"sv, {}, "application/ogg"},
    {"MThd\0\0\0\x06"sv, {}, "audio/midi"},
    {"RIFF\0\0\0\0AVI "sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\0\0\0\0WAVE"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    // Archives.
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
};

}  // namespace

std::string_view SniffContentType(std::string_view firstBytes) {
  std::string_view data = firstBytes.substr(0, kSniffLength);
  for (std::string_view tag : kHtmlTags)
    if (matchesHtml(data, tag)) return kHtml;
  if (skipWhitespace(data).starts_with("<?xml")) return kXml;
  for (const Signature& sig : kSignatures)
    if (matches(data, sig)) return sig.type;
  for (char c : data)
    if (isBinaryByte(static_cast<unsigned char>(c))) return kBinary;
  return kText;
}

}  // namespace http
