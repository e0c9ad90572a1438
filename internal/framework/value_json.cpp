/*
 * Converts between JSON text and typed Values, in both directions, guided by a Type the caller
 * passes in. Decoding runs in two steps: Reader checks the syntax and builds a JNode tree without
 * knowing any type, then fromJNode walks that tree together with the Type and builds the Value.
 * Encoding needs no tree: toJSON walks the Value and the Type together and appends text to one
 * string. Syntax errors carry a byte offset, while type mismatches carry the Path of the offending
 * value. A dynamic type is written as an object with "value" and "type" members, so that the
 * concrete type survives a round trip.
 */
#include "internal/framework/value_json.hpp"

#include "cli/pkg/base/text.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/value_internal.hpp"

namespace framework {

namespace {

// A JSON tree that keeps numbers as their text, so that no digit is lost.
struct JNode {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  std::string text;  // number text or string
  std::vector<JNode> items;       // array elements, or object member values
  std::vector<std::string> keys;  // object member names, keys[i] naming items[i] (parallel vectors: a
                                  // vector of pairs of the still incomplete JNode does not build with clang)
};

// A strict JSON reader (RFC 8259) into JNode. Numbers keep their text whatever their size: Terraform's
// numbers are arbitrary-precision, so 1e400 is a number here as it is in msgpack.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // Reads exactly one JSON value with optional space around it; anything left over is an error.
  // The position and error are not reset, so a Reader serves for one call.
  bool read(JNode& out) {
    skipSpace();
    if (!value(out, 0)) return false;
    skipSpace();
    if (pos_ != in_.size()) return fail("unexpected text after the value");
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  // Limits the recursion of value(), array() and object(). It also limits dumpJSON and fromJNode,
  // which recurse over the finished tree. The outermost array or object has depth 1, so 256 nested
  // levels are read and the 257th fails.
  static constexpr int kMaxDepth = 256;
  std::string_view in_;
  std::size_t pos_ = 0;
  std::string error_;

  // Returns false so that a caller can record the error and give up in one statement. The offset
  // is taken from pos_ at that moment, so where pos_ stands when a check fails decides what the
  // message points at.
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = what + " at offset " + std::to_string(pos_);
    return false;
  }
  bool more() const { return pos_ < in_.size(); }
  // Needs more() to be true first, as there is no bounds check here.
  char peek() const { return in_[pos_]; }
  void skipSpace() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  // Near the end of the input substr gives a shorter piece, which then compares unequal, so a
  // cut-off "nul" fails without reading past the end.
  bool word(std::string_view w) {
    if (in_.substr(pos_, w.size()) != w) return fail("invalid literal");
    pos_ += w.size();
    return true;
  }

  // Picks the parser from the first character, with space already skipped by the caller. `depth`
  // counts the arrays and objects around this value. `out` must be a fresh node, because string()
  // appends to its text; after a failure it may be half filled.
  bool value(JNode& out, int depth) {
    if (!more()) return fail("unexpected end of input");
    switch (peek()) {
      case 'n':
        out.kind = JNode::Kind::Null;
        return word("null");
      case 't':
        out.kind = JNode::Kind::Bool;
        out.b = true;
        return word("true");
      case 'f':
        out.kind = JNode::Kind::Bool;
        out.b = false;
        return word("false");
      case '"':
        out.kind = JNode::Kind::String;
        return string(out.text);
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      default: return number(out);
    }
  }

  // Starts on the '['. The empty array is handled before the loop, since the loop demands a value
  // after '[' and after each comma: "[1,]" fails because ']' reaches number(), which reports
  // "invalid value".
  bool array(JNode& out, int depth) {
    if (depth > kMaxDepth) return fail("JSON nested too deeply");
    out.kind = JNode::Kind::Array;
    ++pos_;
    skipSpace();
    if (more() && peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      // The element is parsed in place. The reference stays valid because the nested call grows
      // only the child's own vectors, not this one.
      out.items.emplace_back();
      if (!value(out.items.back(), depth)) return false;
      skipSpace();
      if (!more()) return fail("unexpected end of input");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  // Starts on the '{'. Repeated member names are all kept, in input order; what a repeat means is
  // left to fromJNode.
  bool object(JNode& out, int depth) {
    if (depth > kMaxDepth) return fail("JSON nested too deeply");
    out.kind = JNode::Kind::Object;
    ++pos_;
    skipSpace();
    if (more() && peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      if (!more() || peek() != '"') return fail("expected a member name");
      std::string key;
      if (!string(key)) return false;
      skipSpace();
      if (!more() || peek() != ':') return fail("expected ':'");
      ++pos_;
      skipSpace();
      // Key and item are added together, so that keys[i] goes on naming items[i].
      out.keys.push_back(std::move(key));
      out.items.emplace_back();
      if (!value(out.items.back(), depth)) return false;
      skipSpace();
      if (!more()) return fail("unexpected end of input");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  // Checks the JSON number grammar without computing a value. After a leading 0 no further integer
  // digit is taken, so "01" reads as 0 and the caller then rejects the left-over "1".
  bool number(JNode& out) {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t from = pos_;
      while (more() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ > from;
    };
    if (more() && peek() == '-') ++pos_;
    if (more() && peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      // Steps back over a '-' so that the error offset points at the start of the token.
      pos_ = start;
      return fail("invalid value");
    }
    if (more() && peek() == '.') {
      ++pos_;
      if (!digits()) return fail("invalid number");
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (more() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return fail("invalid number");
    }
    out.kind = JNode::Kind::Number;
    out.text = std::string(in_.substr(start, pos_ - start));
    return true;
  }

  // Reads four hex digits, most significant first, moving earlier ones up by four bits each time:
  // "20AC" gives 0x20AC. The subtraction cannot wrap, as pos_ never passes the end of the input.
  bool hex4(std::uint32_t& cp) {
    if (in_.size() - pos_ < 4) return fail("invalid \\u escape");
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char c = in_[pos_++];
      cp <<= 4;
      if (c >= '0' && c <= '9') cp |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') cp |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') cp |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("invalid \\u escape");
    }
    return true;
  }

  // One UTF-8 sequence of the raw text, checked (no overlong forms, no surrogates, at most U+10FFFF).
  bool rawUTF8(std::string& out) {
    auto b = static_cast<unsigned char>(peek());
    // The lead byte gives the sequence length. Stray continuation bytes, 0xC0 and 0xC1 (which
    // could only start overlong forms) and bytes above 0xF4 give 0 and are refused.
    int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (len == 0 || in_.size() - pos_ < static_cast<std::size_t>(len)) return fail("invalid UTF-8 in string");
    // Keeps the payload bits of the lead byte; the loop then adds six bits per continuation byte.
    // For E2 82 AC this goes 0x2, 0x82, 0x20AC.
    std::uint32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (int i = 1; i < len; ++i) {
      auto c = static_cast<unsigned char>(in_[pos_ + static_cast<std::size_t>(i)]);
      if ((c & 0xC0) != 0x80) return fail("invalid UTF-8 in string");
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return fail("invalid UTF-8 in string");
    out.append(in_.substr(pos_, static_cast<std::size_t>(len)));
    // Moves on only after every check has passed, so an error offset names the first byte of the
    // bad sequence.
    pos_ += static_cast<std::size_t>(len);
    return true;
  }

  // Starts on the opening quote and appends the unescaped text to `out`, which the caller passes
  // in empty. Used for both string values and member names.
  bool string(std::string& out) {
    ++pos_;  // the opening quote
    while (true) {
      if (!more()) return fail("unterminated string");
      char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (!rawUTF8(out)) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (!more()) return fail("unterminated string");
      char e = in_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A low surrogate is valid only as the second half of a pair, which the next branch
          // consumes, so one met here has no partner.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("unpaired surrogate in \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (in_.substr(pos_, 2) != "\\u") return fail("unpaired surrogate in \\u escape");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate in \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          base::utf8::append(out, cp);
          break;
        }
        default: return fail("invalid escape in string");
      }
    }
  }
};

// At the root the path is empty, and the message then stands without a "path: " prefix.
base::Error errAt(const Path& path, const std::string& what) {
  return base::newError(path.empty() ? what : path.toString() + ": " + what);
}

// Writes a tree back as compact JSON, with number text unchanged. fromJNode needs it because
// Type::fromJSON takes text, while the type of a dynamic value has already been parsed into nodes.
std::string dumpJSON(const JNode& n) {
  std::string out;
  switch (n.kind) {
    case JNode::Kind::Null: return "null";
    case JNode::Kind::Bool: return n.b ? "true" : "false";
    case JNode::Kind::Number: return n.text;
    case JNode::Kind::String:
      internal::appendJSONString(out, n.text);
      return out;
    case JNode::Kind::Array: {
      out = "[";
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ",";
        out += dumpJSON(n.items[i]);
      }
      return out + "]";
    }
    case JNode::Kind::Object: {
      out = "{";
      for (std::size_t i = 0; i < n.keys.size(); ++i) {
        if (i) out += ",";
        internal::appendJSONString(out, n.keys[i]);
        out += ":" + dumpJSON(n.items[i]);
      }
      return out + "}";
    }
  }
  return out;
}

// Builds the Value for node `n` as type `t`, recursing with the element or attribute type and a
// longer path. The first error ends the walk and is passed up unchanged. Null is handled before
// the switch because it is accepted for every type and becomes a null of that type.
base::Result<Value> fromJNode(const JNode& n, const Type& t, const Path& path, const JSONDecodeOptions& opt) {
  if (n.kind == JNode::Kind::Null) return Value::Null(t);
  auto want = [&](const std::string& what) { return base::fail(errAt(path, what + " required")); };
  switch (t.kind()) {
    // A number becomes its source text, not a normalised form: 1.50 gives "1.50" and 1e3 gives
    // "1e3".
    case TypeKind::String:
      if (n.kind == JNode::Kind::String) return Value::StringVal(n.text);
      // Terraform converts primitive JSON values to string where a string is expected.
      if (n.kind == JNode::Kind::Number) return Value::StringVal(n.text);
      if (n.kind == JNode::Kind::Bool) return Value::StringVal(n.b ? "true" : "false");
      return want("string");
    case TypeKind::Number: {
      // A string is accepted too and goes through the same parser, so 8080 and "8080" decode to
      // the same number.
      if (n.kind != JNode::Kind::Number && n.kind != JNode::Kind::String) return want("number");
      auto d = Decimal::parse(n.text);
      if (!d) return base::fail(errAt(path, d.error().message()));
      return Value::NumberVal(std::move(*d));
    }
    case TypeKind::Bool:
      if (n.kind == JNode::Kind::Bool) return Value::BoolVal(n.b);
      // Only these two exact spellings convert; "True", "1" and the number 1 are refused.
      if (n.kind == JNode::Kind::String && (n.text == "true" || n.text == "false")) return Value::BoolVal(n.text == "true");
      return want("bool");
    case TypeKind::List:
    case TypeKind::Set: {
      if (n.kind != JNode::Kind::Array) return want(t.isList() ? "list" : "set");
      Value::Elements elems;
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        // Set elements have no index to address them by, so an error inside one is reported at the
        // path of the set itself.
        auto e = fromJNode(n.items[i], t.element(), t.isList() ? path.at(static_cast<std::int64_t>(i)) : path, opt);
        if (!e) return e;
        elems.push_back(std::move(*e));
      }
      return t.isList() ? Value::ListVal(t.element(), std::move(elems)) : Value::SetVal(t.element(), std::move(elems));
    }
    case TypeKind::Map: {
      if (n.kind != JNode::Kind::Object) return want("map");
      Value::Attributes entries;
      for (std::size_t i = 0; i < n.keys.size(); ++i) {
        const std::string& k = n.keys[i];
        const JNode& m = n.items[i];
        auto e = fromJNode(m, t.element(), path.key(k), opt);
        if (!e) return e;
        // Assignment lets the last of several equal keys win. The earlier ones are still decoded,
        // so a bad value among them is an error all the same.
        entries[k] = std::move(*e);
      }
      return Value::MapVal(t.element(), std::move(entries));
    }
    case TypeKind::Object: {
      if (n.kind != JNode::Kind::Object) return want("object");
      Value::Attributes attrs;
      for (std::size_t i = 0; i < n.keys.size(); ++i) {
        const std::string& k = n.keys[i];
        const JNode& m = n.items[i];
        const Type* at = t.attribute(k);
        if (!at) {
          // Skips the member without decoding it, so its value needs only to be valid JSON.
          if (opt.ignoreUnknownAttributes) continue;
          return base::fail(errAt(path, "unsupported attribute " + base::quote(k)));
        }
        auto e = fromJNode(m, *at, path.attribute(k), opt);
        if (!e) return e;
        attrs[k] = std::move(*e);
      }
      // Passing `t` lets attributes absent from the JSON become nulls of their declared type.
      return Value::ObjectVal(t, std::move(attrs));
    }
    case TypeKind::Tuple: {
      if (n.kind != JNode::Kind::Array) return want("tuple");
      const auto& ts = t.tupleElements();
      // The lengths must match exactly, which also makes it valid to index items and types with
      // the same `i` below.
      if (ts.size() != n.items.size()) {
        return base::fail(errAt(path, "a tuple of length " + std::to_string(ts.size()) + " is required"));
      }
      Value::Elements elems;
      for (std::size_t i = 0; i < ts.size(); ++i) {
        auto e = fromJNode(n.items[i], ts[i], path.at(static_cast<std::int64_t>(i)), opt);
        if (!e) return e;
        elems.push_back(std::move(*e));
      }
      return Value::TupleVal(std::move(elems));
    }
    // Expects a wrapper such as {"value":"a","type":"string"}. Both members are located first and
    // decoded afterwards, because they may come in either order and the value cannot be read
    // before its type is known.
    case TypeKind::Dynamic: {
      if (n.kind != JNode::Kind::Object) return base::fail(errAt(path, "dynamic value must be an object with value and type"));
      const JNode* value = nullptr;
      const JNode* type = nullptr;
      for (std::size_t i = 0; i < n.keys.size(); ++i) {
        const std::string& k = n.keys[i];
        const JNode& m = n.items[i];
        if (k == "value") {
          value = &m;
        } else if (k == "type") {
          type = &m;
        } else {
          return base::fail(errAt(path, "invalid attribute " + base::quote(k) + " in dynamic value"));
        }
      }
      if (!value || !type) return base::fail(errAt(path, "dynamic value must have value and type"));
      auto vt = Type::fromJSON(dumpJSON(*type));
      if (!vt) return base::fail(errAt(path, vt.error().message()));
      // Decodes with the type just read, so the result carries that type instead of dynamic. The
      // path is unchanged, as the wrapper is no step of the value's own structure.
      return fromJNode(*value, *vt, path, opt);
    }
  }
  // Each TypeKind returns inside the switch, so this is reached only by a kind outside the enum.
  return base::fail(errAt(path, "unsupported type"));
}

// Appends `v`, written as type `t`, to `out`; an empty Error means success. After an error `out`
// holds a partial text, which the caller must drop. The unknown check runs at each level of the
// recursion, so one unknown value at any depth fails the whole encoding.
base::Error toJSON(const Value& v, const Type& t, const Path& path, std::string& out) {
  if (v.isUnknown()) return errAt(path, "value is not known");
  // Must come before the plain null case: a null string under a dynamic type is written as
  // {"value":null,"type":"string"} to keep its type. Only a null with no decided type becomes a
  // bare null, which fromJNode reads back as a null of type dynamic.
  if (t.isDynamic()) {
    if (v.isNull() && v.type().isDynamic()) {
      out += "null";
      return {};
    }
    out += "{\"value\":";
    // Recurses with the value's own type. That type is not dynamic here, since known values carry
    // a concrete type and the dynamic null has returned above, so the call does not come back to
    // this branch.
    if (auto e = toJSON(v, v.type(), path, out)) return e;
    out += ",\"type\":" + v.type().toJSON() + "}";
    return {};
  }
  if (v.isNull()) {
    out += "null";
    return {};
  }
  // Compares only the outer kind; element and attribute types are checked as the recursion reaches
  // them.
  if (v.type().kind() != t.kind()) return errAt(path, t.friendlyName() + " required");
  switch (t.kind()) {
    case TypeKind::String:
      internal::appendJSONString(out, v.asString());
      return {};
    case TypeKind::Number:
      // JSON has no notation for infinity, so it is refused instead of being written as a string.
      if (v.asNumber().isInfinite()) return errAt(path, "infinity cannot be written as JSON");
      out += v.asNumber().toString();
      return {};
    case TypeKind::Bool:
      out += v.asBool() ? "true" : "false";
      return {};
    case TypeKind::List:
    case TypeKind::Set: {
      out += "[";
      std::int64_t i = 0;
      for (const auto& e : v.elements()) {
        if (i) out += ",";
        // Passes the declared element type, not the element's own, so that elements of a list of
        // dynamic each get their value and type wrapper.
        if (auto err = toJSON(e, t.element(), t.isList() ? path.at(i) : path, out)) return err;
        ++i;
      }
      out += "]";
      return {};
    }
    case TypeKind::Map: {
      out += "{";
      bool first = true;
      for (const auto& [k, e] : v.attributes()) {
        if (!first) out += ",";
        first = false;
        internal::appendJSONString(out, k);
        out += ":";
        if (auto err = toJSON(e, t.element(), path.key(k), out)) return err;
      }
      out += "}";
      return {};
    }
    case TypeKind::Object: {
      out += "{";
      bool first = true;
      // Goes by the attributes of the type, not those of the value: each declared attribute is
      // written, in name order, with null where the value lacks it.
      for (const auto& [k, at] : t.attributes()) {
        if (!first) out += ",";
        first = false;
        internal::appendJSONString(out, k);
        out += ":";
        const Value* a = v.get(k);
        if (!a) {
          out += "null";
          continue;
        }
        if (auto err = toJSON(*a, at, path.attribute(k), out)) return err;
      }
      out += "}";
      return {};
    }
    case TypeKind::Tuple: {
      const auto& ts = t.tupleElements();
      // Checked before the loop because `i` indexes both the types and the elements.
      if (ts.size() != v.elements().size()) return errAt(path, "tuple length mismatch");
      out += "[";
      for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i) out += ",";
        if (auto err = toJSON(v.elements()[i], ts[i], path.at(static_cast<std::int64_t>(i)), out)) return err;
      }
      out += "]";
      return {};
    }
    // Dealt with before the switch; the case is listed so that the switch names every kind.
    case TypeKind::Dynamic:
      break;
  }
  return errAt(path, "unsupported type");
}

}  // namespace

// The Reader only views `json`, while the nodes own copies of their text, so the tree does not
// depend on the input buffer. Syntax is checked over the whole input first, so malformed JSON is
// reported ahead of any type mismatch.
base::Result<Value> decodeJSONValue(std::string_view json, const Type& type, const JSONDecodeOptions& options) {
  JNode root;
  Reader reader(json);
  if (!reader.read(root)) return base::fail(base::newError("invalid JSON value: " + reader.error()));
  return fromJNode(root, type, Path(), options);
}

base::Result<Value> decodeJSONValue(std::string_view json, const Type& type) {
  return decodeJSONValue(json, type, JSONDecodeOptions{});
}

// The text is returned only when the whole value was written; on failure the partial output is
// discarded with `out`.
base::Result<std::string> encodeJSONValue(const Value& v, const Type& type) {
  std::string out;
  if (auto err = toJSON(v, type, Path(), out)) return base::fail(err);
  return out;
}

}  // namespace framework
