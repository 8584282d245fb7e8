#pragma once
// The form data of a request: the fields of its query string and of a URL-encoded or multipart
// body, decoded without ever failing. What cannot be decoded is simply absent.

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

class Form {
 public:
  // Adds a value after those already given for `name`.
  void Add(std::string name, std::string value);

  // The first value given for `name`, or the empty text when there is none. The view lasts until
  // the form is changed or destroyed.
  std::string_view Value(std::string_view name) const;

  // Every value given for `name`, in order; empty when there is none.
  std::span<const std::string> Values(std::string_view name) const;

  bool Has(std::string_view name) const { return values_.find(name) != values_.end(); }

  // The number of distinct names.
  std::size_t Size() const { return values_.size(); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Decodes the form of a request: the URL's raw query string joined with the body when the body is
// URL-encoded or multipart ("application/x-www-form-urlencoded" or "multipart/form-data", compared
// by media type, case-insensitively, parameters allowed). A URL-encoded body's values come before
// the query's; a multipart body's after them. Any other or missing content type leaves the body
// out. URL-encoded pairs that hold ";" or a bad percent escape are dropped; a multipart body with
// any structural error contributes nothing; file parts are not values.
Form ParseForm(std::string_view contentType, std::string_view body, std::string_view rawQuery);

}  // namespace http
