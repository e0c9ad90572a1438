// Error values: a cheap, copyable handle to an immutable error chain.
//
// A default-constructed Error means success. Kinds are classes derived from ErrorValue; `as<T>` finds a
// kind in the chain (like Go's errors.As) and `is` tests for a sentinel (like errors.Is).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class Error;

// One link of an error chain. Subclasses describe kinds; `message` is the whole text of the error
// (including the text of its cause, when it wraps one).
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string message() const = 0;
  // The wrapped causes (errors.Unwrap); most errors have none or one.
  virtual std::vector<Error> causes() const;
  // True when this error counts as `target` (errors.Is). The default is identity.
  virtual bool is(const ErrorValue& target) const { return this == &target; }
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  // Builds an error of kind T in place: Error::make<NotFoundError>(...).
  template <class T, class... Args>
  static Error make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  explicit operator bool() const noexcept { return value_ != nullptr; }
  bool ok() const noexcept { return value_ == nullptr; }
  // The error's text; empty for success.
  std::string message() const { return value_ ? value_->message() : std::string(); }
  const ErrorValue* value() const noexcept { return value_.get(); }
  const std::shared_ptr<const ErrorValue>& shared() const noexcept { return value_; }
  // The first wrapped cause, or success.
  Error unwrap() const;

  friend bool operator==(const Error& a, const Error& b) noexcept { return a.value_ == b.value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

template <class T>
using Result = std::expected<T, Error>;

// `return base::fail(err);` from a function returning Result<T>.
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// A plain error with a fixed text (errors.New).
Error newError(std::string text);

// A sentinel: an error value compared by identity. Define once, kept for good (see immortal), e.g.
//   extern const base::Error& ErrNotSupported;  // in the header
//   const base::Error& ErrNotSupported = base::immortal(base::sentinel("not supported by this Zerv API"));
Error sentinel(std::string text);

// A copy of `err` that lives as long as the process: it is never destroyed, not even by the exit
// handlers. Every package-level or function-local static error (sentinels, fixed texts) is a reference
// to one, so that a thread still at work while the process exits (a detached pump whose blocked read
// returns late, a watcher woken by the close) can copy or compare it after the statics were destroyed.
const Error& immortal(Error err);

// Adds context in front of the cause: wrap(err, "decode project") reads "decode project: <cause>"; the
// cause stays reachable through `as` and `is`. Wrapping success gives success.
Error wrap(Error cause, std::string context);

// An error whose text is `text` while `cause` stays attached (fmt.Errorf with %w where the caller has
// already written the cause's text into `text`).
Error withCause(std::string text, Error cause);

// Several errors as one (errors.Join): texts joined by newlines; every one is reachable.
Error join(std::vector<Error> errors);

// Walks the chain depth-first, this error first.
template <class F>
bool walk(const Error& err, F&& visit) {
  if (!err) return false;
  if (visit(*err.value())) return true;
  for (const auto& c : err.value()->causes()) {
    if (walk(c, visit)) return true;
  }
  return false;
}

// The first error of kind T in the chain, or nullptr.
template <class T>
const T* as(const Error& err) {
  const T* found = nullptr;
  walk(err, [&](const ErrorValue& v) {
    found = dynamic_cast<const T*>(&v);
    return found != nullptr;
  });
  return found;
}

// True when some error of the chain counts as `target`.
bool is(const Error& err, const Error& target);

// The text of an error, or "<nil>" for success (Go's %v of a nil error).
std::string toString(const Error& err);

}  // namespace base
