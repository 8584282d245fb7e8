#include "tmpl/template.hpp"

#include <map>

#include "tmpl/ast.hpp"
#include "tmpl/glob.hpp"
#include "tmpl/parser.hpp"
#include "tmpl/render.hpp"

namespace tmpl {

struct SourceFile {
  std::string name;
  std::string text;
};

struct Set::Data {
  // The trees hold views into these; each file sits behind its own pointer so that the views
  // stay valid whatever happens to the vector.
  std::vector<std::unique_ptr<const SourceFile>> files;
  std::map<std::string, std::unique_ptr<const ast::Tree>, std::less<>> trees;
};

namespace {

struct Entry {
  std::unique_ptr<ast::Tree> tree;
  bool block = false;
};

std::string place(const ast::Tree& tree) {
  return std::string(tree.file) + ":" + std::to_string(tree.line);
}

// Adds one definition: a define replaces a block, a block never replaces a define, and two of a
// kind are an error.
bool add(std::map<std::string, Entry, std::less<>>& entries, Definition definition,
         std::string& error) {
  auto [it, inserted] = entries.try_emplace(definition.tree->name);
  Entry& entry = it->second;
  if (!inserted) {
    if (entry.block != definition.block) {
      if (definition.block) return true;
    } else {
      error = "template: " + place(*definition.tree) + ": template \"" + definition.tree->name +
              "\" already defined at " + place(*entry.tree);
      return false;
    }
  }
  entry.tree = std::move(definition.tree);
  entry.block = definition.block;
  return true;
}

// Points every template call at the tree it names, once, so that execution never looks a name up.
void link(ast::List& list, const std::map<std::string, Entry, std::less<>>& entries) {
  for (ast::Node& node : list) {
    if (auto* branch = std::get_if<ast::If>(&node.value)) {
      link(branch->then, entries);
      link(branch->otherwise, entries);
    } else if (auto* range = std::get_if<ast::Range>(&node.value)) {
      link(range->body, entries);
      link(range->otherwise, entries);
    } else if (auto* call = std::get_if<ast::Call>(&node.value)) {
      auto found = entries.find(call->name);
      call->target = found == entries.end() ? nullptr : found->second.tree.get();
    }
  }
}

}  // namespace

std::optional<Set> Set::Parse(const std::vector<std::pair<std::string, std::string>>& files,
                              std::string& error) {
  auto data = std::make_shared<Data>();
  std::map<std::string, Entry, std::less<>> entries;
  for (const auto& [name, text] : files) {
    auto& file =
        data->files.emplace_back(std::make_unique<const SourceFile>(SourceFile{name, text}));
    std::vector<Definition> definitions;
    if (!ParseFile(file->name, file->text, definitions, error)) return std::nullopt;
    for (Definition& definition : definitions) {
      if (!add(entries, std::move(definition), error)) return std::nullopt;
    }
  }
  for (auto& [name, entry] : entries) link(entry.tree->body, entries);
  for (auto& [name, entry] : entries) data->trees.emplace(name, std::move(entry.tree));
  return Set(std::move(data));
}

std::optional<Set> Set::LoadGlob(const std::string& pattern, std::string& error) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!ReadGlob(pattern, files, error)) return std::nullopt;
  if (files.empty()) {
    error = "template: pattern matches no files: `" + pattern + "`";
    return std::nullopt;
  }
  return Parse(files, error);
}

bool Set::Has(std::string_view name) const {
  return data_ && data_->trees.contains(name);
}

std::vector<std::pair<std::string, std::string>> Set::Templates() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (data_)
    for (const auto& [name, tree] : data_->trees) out.emplace_back(name, std::string(tree->file));
  return out;
}

std::optional<std::string> Set::Execute(std::string_view name, const Value& data, Mode mode,
                                        std::string& out) const {
  if (data_) {
    auto found = data_->trees.find(name);
    if (found != data_->trees.end()) return Render(*found->second, data, mode, out);
  }
  return "template: no template \"" + std::string(name) + "\" associated with template set";
}

}  // namespace tmpl
