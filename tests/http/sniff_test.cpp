#include "http/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Sniff, Table) {
  struct Case {
    std::string bytes;
    const char* type;
  };
  const Case cases[] = {
      {"<!DOCTYPE html><html><body>x</body></html>", "text/html; charset=utf-8"},
      {"  \r\n\t<!doctype HTML>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<head>", "text/html; charset=utf-8"},
      {"<script src=a.js>", "text/html; charset=utf-8"},
      {"<iframe>", "text/html; charset=utf-8"},
      {"<h1>Title", "text/html; charset=utf-8"},
      {"<div class=x>", "text/html; charset=utf-8"},
      {"<font>", "text/html; charset=utf-8"},
      {"<table>", "text/html; charset=utf-8"},
      {"<a href=/>Not Found</a>.\n\n", "text/html; charset=utf-8"},
      {"<style>", "text/html; charset=utf-8"},
      {"<title>", "text/html; charset=utf-8"},
      {"<b>bold", "text/html; charset=utf-8"},
      {"<body>", "text/html; charset=utf-8"},
      {"<br>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<!-- comment -->", "text/html; charset=utf-8"},
      {"<!-->", "text/html; charset=utf-8"},
      // A tag name must be followed by a blank or ">".
      {"<html", "text/plain; charset=utf-8"},
      {"<htmlx>", "text/plain; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},
      {"<!--x", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"\n <?xml", "text/xml; charset=utf-8"},
      {"<?XML", "text/plain; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00", "text/plain; charset=utf-16le"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"GIF89a..", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"plain words, accents \xC3\xA9 and \x1B escape", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"text then a NUL \x00"s, "application/octet-stream"},
      {"\x01\x02\x03", "application/octet-stream"},
      // Not at the start: leading whitespace is skipped only for HTML and XML.
      {" %PDF-1.7", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::SniffContentType(c.bytes), c.type) << c.bytes;
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  std::string late(512, ' ');
  late += "<html>";
  EXPECT_EQ(http::SniffContentType(late), "text/plain; charset=utf-8");
  std::string binaryLate(512, 'a');
  binaryLate += '\0';
  EXPECT_EQ(http::SniffContentType(binaryLate), "text/plain; charset=utf-8");
  std::string binaryEarly(511, 'a');
  binaryEarly += '\0';
  EXPECT_EQ(http::SniffContentType(binaryEarly), "application/octet-stream");
}

}  // namespace
