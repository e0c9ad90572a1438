/*
 * Collects errors and warnings in the order they arrive and keeps them fit for the protocol. The
 * helpers build a Diagnostic and hand it to add, which repairs the texts, cuts the path and counts
 * errors. append takes another list's items as they are, because they went through add there. The
 * constant-time counts in the header rest on errors_, so code that changes items_ must keep it in
 * step.
 */
#include "internal/framework/diagnostics.hpp"

namespace framework {

std::string validUTF8(std::string_view s) {
  // Fast path: most texts are valid.
  std::string out;
  std::size_t i = 0;
  bool replaced = false;  // the previous bytes were an invalid run already replaced
  auto valid = [&](std::size_t at, std::size_t& len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    unsigned char c = b(0);
    if (c < 0x80) {
      len = 1;
      return true;
    }
    // Checks the bound before reading, so a sequence cut off by the end of the text is invalid
    // rather than read past it.
    auto cont = [&](std::size_t k) { return at + k < s.size() && (b(k) & 0xc0) == 0x80; };
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      return cont(1);
    }
    if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (!cont(1) || !cont(2)) return false;
      if (c == 0xe0 && b(1) < 0xa0) return false;   // overlong
      if (c == 0xed && b(1) >= 0xa0) return false;  // surrogates
      return true;
    }
    if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      // Below 0x90 the sequence is overlong; after 0xf4, 0x90 and up would pass U+10FFFF.
      if (c == 0xf0 && b(1) < 0x90) return false;
      if (c == 0xf4 && b(1) >= 0x90) return false;
      return true;
    }
    return false;
  };
  std::size_t len = 0;
  // Check first; copy only when needed.
  for (i = 0; i < s.size(); i += len) {
    if (!valid(i, len)) break;
  }
  if (i == s.size()) return std::string(s);
  out.assign(s.substr(0, i));
  while (i < s.size()) {
    if (valid(i, len)) {
      out.append(s.substr(i, len));
      i += len;
      replaced = false;
    } else {
      // A run of bad bytes gives one U+FFFD: "a", 0xff, 0xfe, "b" becomes "a", U+FFFD, "b".
      if (!replaced) out += "\xEF\xBF\xBD";
      replaced = true;
      ++i;
    }
  }
  return out;
}

void Diagnostics::add(Diagnostic d) {
  d.summary = validUTF8(d.summary);
  d.detail = validUTF8(d.detail);
  if (d.path) d.path = d.path->withoutSetElements();
  if (d.severity == Severity::Error) ++errors_;
  items_.push_back(std::move(d));
}

void Diagnostics::addError(std::string summary, std::string detail) {
  add(Diagnostic{Severity::Error, std::move(summary), std::move(detail), std::nullopt});
}
void Diagnostics::addWarning(std::string summary, std::string detail) {
  add(Diagnostic{Severity::Warning, std::move(summary), std::move(detail), std::nullopt});
}
void Diagnostics::addAttributeError(Path path, std::string summary, std::string detail) {
  add(Diagnostic{Severity::Error, std::move(summary), std::move(detail), std::move(path)});
}
void Diagnostics::addAttributeWarning(Path path, std::string summary, std::string detail) {
  add(Diagnostic{Severity::Warning, std::move(summary), std::move(detail), std::move(path)});
}

void Diagnostics::append(const Diagnostics& other) {
  // Adding to items_ while iterating over it would invalidate the iterators, so a self-append
  // works from a copy.
  if (&other == this) {
    auto copy = other.items_;
    for (auto& d : copy) add(std::move(d));
    return;
  }
  items_.reserve(items_.size() + other.items_.size());
  for (const auto& d : other.items_) items_.push_back(d);
  errors_ += other.errors_;
}

void Diagnostics::prefixPaths(const Path& prefix) {
  for (auto& d : items_) {
    if (!d.path) continue;
    std::vector<PathStep> steps = prefix.steps();
    steps.insert(steps.end(), d.path->steps().begin(), d.path->steps().end());
    // The prefix may itself hold a set-element step, so the joined path is cut again. An item with
    // an empty path ends up at the prefix.
    d.path = Path(std::move(steps)).withoutSetElements();
  }
}

std::vector<Diagnostic> Diagnostics::errors() const {
  std::vector<Diagnostic> out;
  for (const auto& d : items_) {
    if (d.isError()) out.push_back(d);
  }
  return out;
}

std::vector<Diagnostic> Diagnostics::warnings() const {
  std::vector<Diagnostic> out;
  for (const auto& d : items_) {
    if (!d.isError()) out.push_back(d);
  }
  return out;
}

std::string Diagnostics::toString() const {
  std::string out;
  for (const auto& d : items_) {
    if (!out.empty()) out += "\n";
    out += d.isError() ? "Error: " : "Warning: ";
    out += d.summary;
    if (d.path && !d.path->empty()) out += " (at " + d.path->toString() + ")";
    if (!d.detail.empty()) out += ": " + d.detail;
  }
  return out;
}

}  // namespace framework
