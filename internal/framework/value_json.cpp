#include "internal/framework/value_json.hpp"

#include <nlohmann/json.hpp>

#include "internal/framework/path.hpp"
#include "internal/framework/value_internal.hpp"

namespace framework {

namespace {

// A JSON tree that keeps numbers as their text, so that no digit is lost.
struct JNode {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool b = false;
  std::string text;  // number text or string
  std::vector<JNode> items;
  std::vector<std::pair<std::string, JNode>> members;
};

class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JNode root;
  std::string error;

  bool null() override { return put(JNode{}); }
  bool boolean(bool v) override {
    JNode n;
    n.kind = JNode::Kind::Bool;
    n.b = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return number(s); }
  bool string(string_t& s) override {
    JNode n;
    n.kind = JNode::Kind::String;
    n.text = std::move(s);
    return put(std::move(n));
  }
  bool binary(binary_t&) override {
    error = "unexpected binary value";
    return false;
  }
  bool start_object(std::size_t) override {
    JNode n;
    n.kind = JNode::Kind::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    JNode n;
    n.kind = JNode::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  std::vector<JNode> stack_;
  std::vector<std::string> keys_;
  std::string pendingKey_;

  bool number(std::string s) {
    JNode n;
    n.kind = JNode::Kind::Number;
    n.text = std::move(s);
    return put(std::move(n));
  }
  bool put(JNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    JNode& top = stack_.back();
    if (top.kind == JNode::Kind::Array) {
      top.items.push_back(std::move(n));
    } else {
      top.members.emplace_back(std::move(pendingKey_), std::move(n));
    }
    return true;
  }
  bool open(JNode n) {
    if (stack_.size() >= 256) {
      error = "JSON nested too deeply";
      return false;
    }
    keys_.push_back(std::move(pendingKey_));
    stack_.push_back(std::move(n));
    return true;
  }
  bool close() {
    JNode n = std::move(stack_.back());
    stack_.pop_back();
    pendingKey_ = std::move(keys_.back());
    keys_.pop_back();
    return put(std::move(n));
  }
};

base::Error errAt(const Path& path, const std::string& what) {
  return base::newError(path.empty() ? what : path.toString() + ": " + what);
}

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
      for (std::size_t i = 0; i < n.members.size(); ++i) {
        if (i) out += ",";
        internal::appendJSONString(out, n.members[i].first);
        out += ":" + dumpJSON(n.members[i].second);
      }
      return out + "}";
    }
  }
  return out;
}

base::Result<Value> fromJNode(const JNode& n, const Type& t, const Path& path, const JSONDecodeOptions& opt) {
  if (n.kind == JNode::Kind::Null) return Value::Null(t);
  auto want = [&](const std::string& what) { return base::fail(errAt(path, what + " required")); };
  switch (t.kind()) {
    case TypeKind::String:
      if (n.kind == JNode::Kind::String) return Value::StringVal(n.text);
      // Terraform converts primitive JSON values to string where a string is expected.
      if (n.kind == JNode::Kind::Number) return Value::StringVal(n.text);
      if (n.kind == JNode::Kind::Bool) return Value::StringVal(n.b ? "true" : "false");
      return want("string");
    case TypeKind::Number: {
      if (n.kind != JNode::Kind::Number && n.kind != JNode::Kind::String) return want("number");
      auto d = Decimal::parse(n.text);
      if (!d) return base::fail(errAt(path, d.error().message()));
      return Value::NumberVal(std::move(*d));
    }
    case TypeKind::Bool:
      if (n.kind == JNode::Kind::Bool) return Value::BoolVal(n.b);
      if (n.kind == JNode::Kind::String && (n.text == "true" || n.text == "false")) return Value::BoolVal(n.text == "true");
      return want("bool");
    case TypeKind::List:
    case TypeKind::Set: {
      if (n.kind != JNode::Kind::Array) return want(t.isList() ? "list" : "set");
      Value::Elements elems;
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        auto e = fromJNode(n.items[i], t.element(), t.isList() ? path.at(static_cast<std::int64_t>(i)) : path, opt);
        if (!e) return e;
        elems.push_back(std::move(*e));
      }
      return t.isList() ? Value::ListVal(t.element(), std::move(elems)) : Value::SetVal(t.element(), std::move(elems));
    }
    case TypeKind::Map: {
      if (n.kind != JNode::Kind::Object) return want("map");
      Value::Attributes entries;
      for (const auto& [k, m] : n.members) {
        auto e = fromJNode(m, t.element(), path.key(k), opt);
        if (!e) return e;
        entries[k] = std::move(*e);
      }
      return Value::MapVal(t.element(), std::move(entries));
    }
    case TypeKind::Object: {
      if (n.kind != JNode::Kind::Object) return want("object");
      Value::Attributes attrs;
      for (const auto& [k, m] : n.members) {
        const Type* at = t.attribute(k);
        if (!at) {
          if (opt.ignoreUnknownAttributes) continue;
          return base::fail(errAt(path, "unsupported attribute " + internal::goQuote(k)));
        }
        auto e = fromJNode(m, *at, path.attribute(k), opt);
        if (!e) return e;
        attrs[k] = std::move(*e);
      }
      return Value::ObjectVal(t, std::move(attrs));
    }
    case TypeKind::Tuple: {
      if (n.kind != JNode::Kind::Array) return want("tuple");
      const auto& ts = t.tupleElements();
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
    case TypeKind::Dynamic: {
      if (n.kind != JNode::Kind::Object) return base::fail(errAt(path, "dynamic value must be an object with value and type"));
      const JNode* value = nullptr;
      const JNode* type = nullptr;
      for (const auto& [k, m] : n.members) {
        if (k == "value") {
          value = &m;
        } else if (k == "type") {
          type = &m;
        } else {
          return base::fail(errAt(path, "invalid attribute " + internal::goQuote(k) + " in dynamic value"));
        }
      }
      if (!value || !type) return base::fail(errAt(path, "dynamic value must have value and type"));
      auto vt = Type::fromJSON(dumpJSON(*type));
      if (!vt) return base::fail(errAt(path, vt.error().message()));
      return fromJNode(*value, *vt, path, opt);
    }
  }
  return base::fail(errAt(path, "unsupported type"));
}

base::Error toJSON(const Value& v, const Type& t, const Path& path, std::string& out) {
  if (v.isUnknown()) return errAt(path, "value is not known");
  if (t.isDynamic()) {
    if (v.isNull() && v.type().isDynamic()) {
      out += "null";
      return {};
    }
    out += "{\"value\":";
    if (auto e = toJSON(v, v.type(), path, out)) return e;
    out += ",\"type\":" + v.type().toJSON() + "}";
    return {};
  }
  if (v.isNull()) {
    out += "null";
    return {};
  }
  if (v.type().kind() != t.kind()) return errAt(path, t.friendlyName() + " required");
  switch (t.kind()) {
    case TypeKind::String:
      internal::appendJSONString(out, v.asString());
      return {};
    case TypeKind::Number:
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
      if (ts.size() != v.elements().size()) return errAt(path, "tuple length mismatch");
      out += "[";
      for (std::size_t i = 0; i < ts.size(); ++i) {
        if (i) out += ",";
        if (auto err = toJSON(v.elements()[i], ts[i], path.at(static_cast<std::int64_t>(i)), out)) return err;
      }
      out += "]";
      return {};
    }
    case TypeKind::Dynamic:
      break;
  }
  return errAt(path, "unsupported type");
}

}  // namespace

base::Result<Value> decodeJSONValue(std::string_view json, const Type& type, const JSONDecodeOptions& options) {
  Builder b;
  bool ok = nlohmann::json::sax_parse(json, &b, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok) return base::fail(base::newError("invalid JSON value: " + (b.error.empty() ? "syntax error" : b.error)));
  return fromJNode(b.root, type, Path(), options);
}

base::Result<Value> decodeJSONValue(std::string_view json, const Type& type) {
  return decodeJSONValue(json, type, JSONDecodeOptions{});
}

base::Result<std::string> encodeJSONValue(const Value& v, const Type& type) {
  std::string out;
  if (auto err = toJSON(v, type, Path(), out)) return base::fail(err);
  return out;
}

}  // namespace framework
