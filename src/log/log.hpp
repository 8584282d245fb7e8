#pragma once
// The process-wide logger. Every line goes to standard error (or the descriptor given to
// SetOutput) as "YYYY/MM/DD HH:MM:SS message\n", local time, in one write: lines written by
// concurrent threads never mix.

#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace logger {

// Writes one line: the date and time, a blank, then the message; a line feed is added only when
// the message lacks one.
void Write(std::string_view message);

// Writes the line, then ends the process at once with exit status 1.
[[noreturn]] void WriteFatal(std::string_view message);

// Sends the log lines to another descriptor (tests use a pipe). The default is 2.
void SetOutput(int fd);

namespace detail {
inline void appendOperand(std::string& out, std::string_view text) {
  out += text;
}
inline void appendOperand(std::string& out, const char* text) {
  out += text;
}
inline void appendOperand(std::string& out, const std::string& text) {
  out += text;
}
inline void appendOperand(std::string& out, const std::error_code& error) {
  out += error.message();
}
inline void appendOperand(std::string& out, const std::exception& error) {
  out += error.what();
}
template <typename T>
void appendOperand(std::string& out, const T& value) {
  out += fmt::format("{}", value);
}

template <typename... Args>
std::string joinLine(const Args&... args) {
  std::string line;
  bool first = true;
  ((first ? void(first = false) : void(line += ' '), appendOperand(line, args)), ...);
  line += '\n';
  return line;
}
}  // namespace detail

// Joins the operands with single blanks (texts as they are, numbers in decimal, errors as their
// text) and ends the line.
template <typename... Args>
void Println(const Args&... args) {
  Write(detail::joinLine(args...));
}

template <typename... Args>
[[noreturn]] void Fatalln(const Args&... args) {
  WriteFatal(detail::joinLine(args...));
}

// Expands the format ({fmt} syntax); the line feed is added only when the result lacks one.
template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Write(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  WriteFatal(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace logger
