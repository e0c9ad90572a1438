// Diagnostics: errors and warnings with a summary, a detail and an optional attribute path, as the
// protocol carries them back to Terraform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/framework/path.hpp"

namespace framework {

enum class Severity : std::uint8_t { Error, Warning };

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string summary;
  std::string detail;
  std::optional<Path> path;

  bool isError() const noexcept { return severity == Severity::Error; }
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// Every text added is forced to valid UTF-8, and an attribute path is cut before its first set-element
// step (the protocol has no step for set elements: the diagnostic is reported at the set).
class Diagnostics {
 public:
  using const_iterator = std::vector<Diagnostic>::const_iterator;

  void add(Diagnostic d);
  void addError(std::string summary, std::string detail);
  void addWarning(std::string summary, std::string detail);
  void addAttributeError(Path path, std::string summary, std::string detail);
  void addAttributeWarning(Path path, std::string summary, std::string detail);
  void append(const Diagnostics& other);
  // Prefixes a path to every attribute path (diagnostics of a nested value reported in its parent).
  void prefixPaths(const Path& prefix);

  // Constant time.
  bool hasError() const noexcept { return errors_ != 0; }
  std::size_t errorCount() const noexcept { return errors_; }
  std::size_t warningCount() const noexcept { return items_.size() - errors_; }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const std::vector<Diagnostic>& items() const noexcept { return items_; }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const Diagnostic& operator[](std::size_t i) const { return items_[i]; }

  // Only the errors / warnings.
  std::vector<Diagnostic> errors() const;
  std::vector<Diagnostic> warnings() const;
  // "summary: detail" lines of every diagnostic, for logs and test messages.
  std::string toString() const;

 private:
  std::vector<Diagnostic> items_;
  std::size_t errors_ = 0;
};

// `text` with every invalid UTF-8 sequence replaced by U+FFFD, as it must be before it goes into a
// protobuf string.
std::string validUTF8(std::string_view text);

}  // namespace framework
