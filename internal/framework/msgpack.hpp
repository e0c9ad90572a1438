// MessagePack encoding of protocol values, exactly as Terraform writes and reads them.
//
// Unknowns are written as the plain unknown (fixext1 type 0); any extension is read as unknown, and
// refinements (extension type 12) are decoded and kept on the value. Numbers are written as an int
// when they are int64 integers, as float64 when a float64 holds them exactly, otherwise as a decimal
// string; ints of any width, float32/64 and decimal strings are read. Values in `dynamic` slots are
// written as [type JSON (bin), value] pairs.
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/base/error.hpp"
#include "internal/framework/value.hpp"

namespace framework {

// Decodes `bytes` as a value of `type`. The whole input must be consumed. Errors name the path
// (e.g. "at .rule[0].port: number expected").
base::Result<Value> decodeMsgpack(std::string_view bytes, const Type& type);

// Encodes `v` as a value of `type` (which may contain dynamic slots). Errors when `v` does not conform.
base::Result<std::string> encodeMsgpack(const Value& v, const Type& type);

// Encodes `v` like encodeMsgpack, but every finite number as its decimal text: the form in which
// Terraform reads numbers from its state file. Terraform tells whether a refresh changed an object by
// comparing it with the one read from the state file down to the inner form of each number, so an
// object answered with int or float64 numbers where the file gives text counts as changed
// (`terraform plan -refresh-only -detailed-exitcode` exits 2 although nothing changed).
base::Result<std::string> encodeMsgpackNumbersAsText(const Value& v, const Type& type);

// Writes refinements into unknowns when encoding (Terraform does; off by default, as the plain form
// is what Terraform expects from providers). For tests and the driver.
base::Result<std::string> encodeMsgpackWithRefinements(const Value& v, const Type& type);

}  // namespace framework
