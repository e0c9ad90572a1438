/*
 * Builds error values and inspects them through their causes. The factory functions choose among
 * three private value types: plain text, text with one cause, and a list of errors. A null Error
 * means no error, and wrap and join return it when they have nothing to report.
 */
#include "cli/pkg/base/error.hpp"

namespace base {

std::vector<Error> ErrorValue::causes() const { return {}; }

// Follows only the first cause, so unwrapping a joined error leaves out the rest; a null or plain
// text error gives null.
Error Error::unwrap() const {
  if (!value_) return {};
  auto cs = value_->causes();
  return cs.empty() ? Error() : cs.front();
}

namespace {

class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

class CausedError final : public ErrorValue {
 public:
  CausedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string message() const override { return text_; }
  std::vector<Error> causes() const override { return {cause_}; }

 private:
  std::string text_;
  Error cause_;
};

class JoinedError final : public ErrorValue {
 public:
  explicit JoinedError(std::vector<Error> errs) : errs_(std::move(errs)) {}
  std::string message() const override {
    std::string out;
    for (const auto& e : errs_) {
      if (!out.empty()) out += '\n';
      out += e.message();
    }
    return out;
  }
  std::vector<Error> causes() const override { return errs_; }

 private:
  std::vector<Error> errs_;
};

}  // namespace

Error newError(std::string text) { return Error::make<TextError>(std::move(text)); }

Error sentinel(std::string text) { return Error::make<TextError>(std::move(text)); }

// Never deleted: the static reference that holds it keeps it reachable to the leak checker.
const Error& immortal(Error err) { return *new Error(std::move(err)); }

// A null cause stays null, so callers can wrap without testing first. Cause "eof" with context
// "read" gives "read: eof".
Error wrap(Error cause, std::string context) {
  if (!cause) return {};
  std::string text = std::move(context);
  text += ": ";
  text += cause.message();
  return Error::make<CausedError>(std::move(text), std::move(cause));
}

// Unlike wrap, this keeps the text as given, without the cause's message, and a null cause still
// yields an error.
Error withCause(std::string text, Error cause) {
  if (!cause) return newError(std::move(text));
  return Error::make<CausedError>(std::move(text), std::move(cause));
}

// Null entries are dropped; a single remaining error still gets a joined value around it.
Error join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return {};
  return Error::make<JoinedError>(std::move(kept));
}

// A null target matches only a null err, and that test must come first because the lambda
// dereferences t.
bool is(const Error& err, const Error& target) {
  if (!target) return !err;
  const ErrorValue* t = target.value();
  return walk(err, [&](const ErrorValue& v) { return v.is(*t); });
}

std::string toString(const Error& err) { return err ? err.message() : std::string("<nil>"); }

}  // namespace base
