// The Terraform commands: validate, plan, apply, refresh, import and destroy, in Terraform's call order,
// with Terraform's checks on every answer.
#include <grpcpp/grpcpp.h>

#include <nlohmann/json.hpp>

#include "internal/framework/msgpack.hpp"
#include "internal/framework/value_json.hpp"
#include "testing/driver/plugin_driver.hpp"

namespace zervtest {

namespace {

// Plays the role of Terraform core against a provider plugin and reports what Terraform would
// report. Configuration JSON is evaluated against the provider's schemas into typed values, and
// blocks run in dependency order so that references find the values of earlier blocks. Each
// command opens a Walk, which owns one plugin process, and configures it before state is touched.
// Engine then makes the single calls, checks each answer and writes accepted objects into the
// shared state map. Plan results carry planned values and private data over to apply, which plans
// every changed resource again before applying it.
const std::string kBug = "\n\nThis is a bug in the provider, which should be reported in the provider's own issue tracker.";

// Escapes just the double quote and the backslash: a"b becomes "a\"b". Other characters, control
// characters included, pass through as they are.
std::string goQuote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// ------------------------------------------------------------------ configuration evaluation

struct ConfigError {
  // Thrown by value and not derived from std::exception, so a handler for std::exception does not
  // catch it. Each caller needs a handler of its own, which passes both texts to addError.
  std::string summary;
  std::string detail;
};

using Resolver = std::function<Value(const std::string& ref, const Type& t)>;

// Converts a value found through a reference to the type the attribute wants. Unknown and null
// values keep their state and change just their type. A pair of types without a rule here ends in
// the ConfigError at the bottom.
Value convertTo(const Value& v, const Type& t) {
  if (t.isDynamic() || v.type() == t) return v;
  if (v.isUnknown()) return Value::Unknown(t);
  if (v.isNull()) return Value::Null(t);
  if (t == Type::String()) {
    if (v.type() == Type::Number()) return Value::StringVal(v.asNumber().toString());
    if (v.type() == Type::Bool()) return Value::StringVal(v.asBool() ? "true" : "false");
  }
  if (t == Type::Number() && v.type() == Type::String()) {
    // Text that is not a number falls through the remaining cases, none of which fits, and reaches
    // the throw at the end.
    if (auto d = framework::Decimal::parse(v.asString())) return Value::NumberVal(*d);
  }
  if (t == Type::Bool() && v.type() == Type::String() && (v.asString() == "true" || v.asString() == "false")) {
    return Value::BoolVal(v.asString() == "true");
  }
  if ((t.isList() || t.isSet()) && (v.type().isList() || v.type().isSet() || v.type().isTuple())) {
    Value::Elements out;
    // Elements are converted one by one, so a tuple such as ["a", 1] becomes a list of strings "a"
    // and "1". A single element that cannot be converted fails the whole collection.
    for (const auto& e : v.elements()) out.push_back(convertTo(e, t.element()));
    return t.isList() ? Value::ListVal(t.element(), std::move(out)) : Value::SetVal(t.element(), std::move(out));
  }
  if (t.isMap() && (v.type().isMap() || v.type().isObject())) {
    Value::Attributes out;
    for (const auto& [k, e] : v.attributes()) out.emplace(k, convertTo(e, t.element()));
    return Value::MapVal(t.element(), std::move(out));
  }
  if (t.isObject() && (v.type().isObject() || v.type().isMap())) {
    Value::Attributes out;
    // The target type drives the loop: attributes the source lacks become typed nulls, and those
    // the target does not know are dropped.
    for (const auto& [k, at] : t.attributes()) {
      const Value* e = v.get(k);
      out.emplace(k, e ? convertTo(*e, at) : Value::Null(at));
    }
    return Value::ObjectVal(std::move(out));
  }
  throw ConfigError{"Incorrect attribute value type", "Inappropriate value for attribute: " + t.friendlyName() + " required."};
}

// Matches when the whole string is one reference: "${a.b}" has six characters, and the three
// between the markers, "a.b", go to ref. Text around a reference, as in "x-${a.b}", makes it a
// plain string here, though refsOf still counts it for the order of blocks.
bool isRef(const nlohmann::json& j, std::string* ref) {
  if (!j.is_string()) return false;
  const auto& s = j.get_ref<const std::string&>();
  if (s.size() < 3 || !s.starts_with("${") || !s.ends_with("}")) return false;
  *ref = s.substr(2, s.size() - 3);
  return true;
}

// Picks a type from the JSON itself for attributes of dynamic type. Arrays become tuples and
// objects become object values because their elements may differ in type, which a list or map
// could not hold.
Value inferDynamic(const nlohmann::json& j) {
  if (j.is_null()) return Value::Null(Type::Dynamic());
  if (j.is_string()) return Value::StringVal(j.get<std::string>());
  if (j.is_boolean()) return Value::BoolVal(j.get<bool>());
  if (j.is_number()) return Value::NumberVal(*framework::Decimal::parse(j.dump()));
  if (j.is_array()) {
    Value::Elements out;
    for (const auto& e : j) out.push_back(inferDynamic(e));
    return Value::TupleVal(std::move(out));
  }
  Value::Attributes out;
  for (auto it = j.begin(); it != j.end(); ++it) out.emplace(it.key(), inferDynamic(it.value()));
  return Value::ObjectVal(std::move(out));
}

// Declared ahead because evalValue and evalAttributes call each other for nested attributes.
Value evalAttributes(const nlohmann::json& j, const std::vector<SchemaAttribute>& attrs, const Resolver& r,
                     const std::string& where);

// Cases are tried in a fixed order: a reference first, since it may stand for a value of any type,
// then null, then nested attributes, and last the plain type. The reference result is converted to
// t, so the caller gets a value of the type it asked for.
Value evalValue(const nlohmann::json& j, const Type& t, const SchemaObject* nested, const Resolver& r,
                const std::string& where) {
  std::string ref;
  if (isRef(j, &ref)) return convertTo(r(ref, t), t);
  if (j.is_null()) return Value::Null(t);
  // Builds the error without throwing it, so each place can write throw wrong(...) and the
  // compiler sees that the path ends there.
  auto wrong = [&](const std::string& what) {
    return ConfigError{"Incorrect attribute value type", "Inappropriate value for attribute " + goQuote(where) + ": " + what + " required."};
  };
  if (nested) {
    Type et = nested->objectType();
    switch (nested->nesting) {
      case Nesting::Single:
      case Nesting::Group:
        if (!j.is_object()) throw wrong("object");
        return evalAttributes(j, nested->attributes, r, where);
      case Nesting::List:
      case Nesting::Set: {
        if (!j.is_array()) throw wrong(nested->nesting == Nesting::List ? "list of object" : "set of object");
        Value::Elements out;
        for (const auto& e : j) {
          std::string eref;
          // An element may itself be a reference to a whole object. It is converted to the element
          // type, so it fits next to the elements written out in the configuration.
          if (isRef(e, &eref)) {
            out.push_back(convertTo(r(eref, et), et));
          } else {
            if (!e.is_object()) throw wrong("object");
            out.push_back(evalAttributes(e, nested->attributes, r, where));
          }
        }
        return nested->nesting == Nesting::List ? Value::ListVal(et, std::move(out)) : Value::SetVal(et, std::move(out));
      }
      case Nesting::Map: {
        if (!j.is_object()) throw wrong("map of object");
        Value::Attributes out;
        for (auto it = j.begin(); it != j.end(); ++it) out.emplace(it.key(), evalAttributes(it.value(), nested->attributes, r, where));
        return Value::MapVal(et, std::move(out));
      }
    }
  }
  switch (t.kind()) {
    case framework::TypeKind::String:
      if (j.is_string()) return Value::StringVal(j.get<std::string>());
      // Terraform turns numbers and booleans into text where a string is wanted: 5 becomes "5" and
      // true becomes "true".
      if (j.is_number()) return Value::StringVal(j.dump());
      if (j.is_boolean()) return Value::StringVal(j.get<bool>() ? "true" : "false");
      throw wrong("string");
    case framework::TypeKind::Number: {
      // A quoted number is accepted as well, so "12" and 12 give the same value. Keeping the
      // number as text up to the decimal parser avoids a detour through binary floating point at
      // this step.
      std::string text = j.is_number() ? j.dump() : j.is_string() ? j.get<std::string>() : "";
      auto d = framework::Decimal::parse(text);
      if (!d) throw wrong("number");
      return Value::NumberVal(*d);
    }
    case framework::TypeKind::Bool:
      if (j.is_boolean()) return Value::BoolVal(j.get<bool>());
      throw wrong("bool");
    case framework::TypeKind::List:
    case framework::TypeKind::Set: {
      if (!j.is_array()) throw wrong(t.friendlyName());
      Value::Elements out;
      for (const auto& e : j) out.push_back(evalValue(e, t.element(), nullptr, r, where));
      return t.isList() ? Value::ListVal(t.element(), std::move(out)) : Value::SetVal(t.element(), std::move(out));
    }
    case framework::TypeKind::Map: {
      if (!j.is_object()) throw wrong(t.friendlyName());
      Value::Attributes out;
      for (auto it = j.begin(); it != j.end(); ++it) out.emplace(it.key(), evalValue(it.value(), t.element(), nullptr, r, where));
      return Value::MapVal(t.element(), std::move(out));
    }
    case framework::TypeKind::Object: {
      if (!j.is_object()) throw wrong("object");
      Value::Attributes out;
      for (const auto& [k, at] : t.attributes()) {
        // The result needs a value for each attribute of the type, so a missing key becomes a
        // typed null. The path is extended for error messages: inside "disk", the key "size" is
        // reported as "disk.size".
        out.emplace(k, j.contains(k) ? evalValue(j[k], at, nullptr, r, where + "." + k) : Value::Null(at));
      }
      return Value::ObjectVal(std::move(out));
    }
    case framework::TypeKind::Tuple: {
      // A tuple has one type per position, so the length has to match exactly before the elements
      // are paired with their types.
      if (!j.is_array() || j.size() != t.tupleElements().size()) throw wrong("tuple");
      Value::Elements out;
      for (std::size_t i = 0; i < j.size(); ++i) out.push_back(evalValue(j[i], t.tupleElements()[i], nullptr, r, where));
      return Value::TupleVal(std::move(out));
    }
    case framework::TypeKind::Dynamic:
      return inferDynamic(j);
  }
  throw wrong(t.friendlyName());
}

// First refuses keys the schema does not have, then walks the schema and not the input, so the
// resulting object holds each schema attribute exactly once. The configuration's key order has no
// effect on it.
Value evalAttributes(const nlohmann::json& j, const std::vector<SchemaAttribute>& attrs, const Resolver& r,
                     const std::string& /*where*/) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const auto& a : attrs) known = known || a.name == it.key();
    if (!known) {
      throw ConfigError{"Unsupported argument", "An argument named " + goQuote(it.key()) + " is not expected here."};
    }
  }
  Value::Attributes out;
  for (const auto& a : attrs) {
    if (!j.contains(a.name)) {
      // An absent optional attribute becomes a typed null. That includes computed ones, whose
      // value the provider fills in later.
      if (a.required) {
        throw ConfigError{"Missing required argument",
                          "The argument " + goQuote(a.name) + " is required, but no definition was found."};
      }
      out.emplace(a.name, Value::Null(a.type));
      continue;
    }
    out.emplace(a.name, evalValue(j[a.name], a.type, a.nested.get(), r, a.name));
  }
  return Value::ObjectVal(std::move(out));
}

// Evaluates a whole block body and calls itself for nested blocks. ConfigError passes through to
// the command, so one bad inner block rejects the complete body.
Value evalBlock(const nlohmann::json& j, const SchemaBlock& schema, const Resolver& r) {
  // Nested block names are taken out before the attributes are evaluated, since evalAttributes
  // would refuse them as unsupported arguments. Names that are neither stay in and get exactly
  // that error.
  nlohmann::json attrsOnly = nlohmann::json::object();
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!schema.block(it.key())) attrsOnly[it.key()] = it.value();
  }
  Value attrs = evalAttributes(attrsOnly, schema.attributes, r, "");
  Value::Attributes out = attrs.attributes();
  for (const auto& b : schema.blocks) {
    Type et = b.block->impliedType();
    const nlohmann::json* bj = j.contains(b.name) ? &j.at(b.name) : nullptr;
    switch (b.nesting) {
      case Nesting::Single:
        // An absent Single block is null, whereas an absent Group block is an object whose
        // attributes are null. The two must not be mixed up, because the provider can tell them
        // apart.
        out[b.name] = bj && !bj->is_null() ? evalBlock(*bj, *b.block, r) : Value::Null(et);
        break;
      case Nesting::Group:
        out[b.name] = bj && !bj->is_null() ? evalBlock(*bj, *b.block, r) : allBlockAttributesNull(*b.block);
        break;
      case Nesting::List:
      case Nesting::Set: {
        Value::Elements elems;
        // Without any such block the result is an empty collection, not null. Map blocks below
        // follow the same rule.
        if (bj) {
          for (const auto& e : *bj) elems.push_back(evalBlock(e, *b.block, r));
        }
        out[b.name] = b.nesting == Nesting::List ? Value::ListVal(et, std::move(elems)) : Value::SetVal(et, std::move(elems));
        break;
      }
      case Nesting::Map: {
        Value::Attributes entries;
        if (bj) {
          for (auto it = bj->begin(); it != bj->end(); ++it) entries.emplace(it.key(), evalBlock(it.value(), *b.block, r));
        }
        out[b.name] = Value::MapVal(et, std::move(entries));
        break;
      }
    }
  }
  return Value::ObjectVal(std::move(out));
}

// ------------------------------------------------------------------ protocol helpers

std::string encodeDV(const Value& v, const Type& t) {
  auto bytes = framework::encodeMsgpack(v, t);
  // The byte 0xc0 is MessagePack's nil, so a value that cannot be encoded goes out as null. The
  // explicit length makes a one-byte string.
  return bytes ? *bytes : std::string("\xc0", 1);
}

void setDV(tfplugin6::DynamicValue* dv, const Value& v, const Type& t) { dv->set_msgpack(encodeDV(v, t)); }

// MessagePack is preferred and JSON is the fallback. A message with neither, such as a response
// field the provider left unset, counts as a null of the wanted type, so callers test isNull()
// instead of a missing field.
base::Result<Value> decodeDV(const tfplugin6::DynamicValue& dv, const Type& t) {
  if (!dv.msgpack().empty()) return framework::decodeMsgpack(dv.msgpack(), t);
  if (!dv.json().empty()) return framework::decodeJSONValue(dv.json(), t);
  return Value::Null(t);
}

// Each call on the path returns a longer path, hence the assignments. A step without a selector
// adds nothing.
Path fromProtoPath(const tfplugin6::AttributePath& p) {
  Path out;
  for (const auto& s : p.steps()) {
    switch (s.selector_case()) {
      case tfplugin6::AttributePath::Step::kAttributeName: out = out.attribute(s.attribute_name()); break;
      case tfplugin6::AttributePath::Step::kElementKeyString: out = out.key(s.element_key_string()); break;
      case tfplugin6::AttributePath::Step::kElementKeyInt: out = out.at(s.element_key_int()); break;
      default: break;
    }
  }
  return out;
}

// Copies the provider's diagnostics and tells whether this response held an error. Callers rely on
// that answer instead of to.hasError(), because the target may already hold errors from earlier
// calls. Warnings are kept and do not stop anything.
template <class Diags>
bool appendProviderDiags(const Diags& from, Diagnostics& to) {
  bool err = false;
  for (const auto& d : from) {
    framework::Diagnostic out;
    // Whatever is not marked as a warning counts as an error, so an unset severity stops the
    // operation too.
    out.severity = d.severity() == tfplugin6::Diagnostic::WARNING ? framework::Severity::Warning : framework::Severity::Error;
    err = err || out.severity == framework::Severity::Error;
    out.summary = d.summary();
    out.detail = d.detail();
    if (d.has_attribute()) out.path = fromProtoPath(d.attribute());
    to.add(std::move(out));
  }
  return err;
}

// Uses the spelling of Go's gRPC library, such as "Canceled" with one l, because the text ends up
// in messages that imitate Terraform's. Codes outside the list print as a number, for example
// Code(17).
std::string grpcCodeName(grpc::StatusCode c) {
  switch (c) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "Canceled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    default: return "Code(" + std::to_string(static_cast<int>(c)) + ")";
  }
}

// Handles calls that failed as calls, as opposed to answers that carry diagnostics. gRPC reports
// UNAVAILABLE when the plugin's connection is gone, so a crash during a call ends in the first
// case. Others read like "rpc error: code = Internal desc = ...".
void statusDiag(const grpc::Status& st, const std::string& rpc, Diagnostics& diags) {
  std::string method = "plugin6.(*GRPCProvider)." + rpc;
  switch (st.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
      diags.addError("Plugin did not respond", "The plugin encountered an error, and failed to respond to the " + method +
                                                   " call. The plugin logs may contain more details.");
      return;
    case grpc::StatusCode::CANCELLED:
      diags.addError("Request cancelled", "The " + method + " request was cancelled.");
      return;
    case grpc::StatusCode::UNIMPLEMENTED:
      diags.addError("Unsupported plugin method", "The " + method + " method is not supported by this plugin.");
      return;
    default:
      diags.addError("Plugin error", "The plugin returned an unexpected error from " + method + ": rpc error: code = " +
                                         grpcCodeName(st.error_code()) + " desc = " + st.error_message());
  }
}

// Keeps the type of each replaced value, so the result still fits the schema and can be stored as
// state.
Value nullsForUnknowns(const Value& v) {
  auto r = framework::transform(v, [](const Path&, const Value& x) -> base::Result<Value> {
    if (x.isUnknown()) return Value::Null(x.type());
    return x;
  });
  return r ? *r : v;
}

// Addresses a block body refers to.
std::set<std::string> refsOf(const std::string& body) {
    std::set<std::string> out;
    for (std::size_t pos = body.find("${"); pos != std::string::npos; pos = body.find("${", pos + 2)) {
      std::size_t end = body.find('}', pos);
      if (end == std::string::npos) break;
      std::string ref = body.substr(pos + 2, end - pos - 2);
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= ref.size(); ++i) {
        if (i == ref.size() || ref[i] == '.') {
          parts.push_back(ref.substr(start, i - start));
          start = i + 1;
        }
      }
      // Data source addresses have three parts and resource addresses two. Whatever follows is an
      // attribute path and does not matter for the order.
      std::size_t n = parts.size() >= 3 && parts[0] == "data" ? 3 : 2;
      if (parts.size() < n) continue;
      std::string addr = parts[0];
      for (std::size_t i = 1; i < n; ++i) addr += "." + parts[i];
      out.insert(addr);
    }
    return out;
  }

// Blocks in an order where every block comes after the blocks it refers to (then declaration order).
std::vector<std::pair<bool, const ResourceBlock*>> orderedBlocks(const Configuration& c) {
  struct Item {
    bool isData;
    const ResourceBlock* block;
    std::string address;
    std::set<std::string> refs;
  };
  std::vector<Item> items;
  for (const auto& r : c.resources) items.push_back({false, &r, r.address(), refsOf(r.body)});
  // The "data." prefix matches what refsOf returns, so a resource and a data source with the same
  // type and name stay apart.
  for (const auto& d : c.data) items.push_back({true, &d, "data." + d.address(), refsOf(d.body)});
  std::set<std::string> all, done;
  for (const auto& i : items) all.insert(i.address);
  std::vector<std::pair<bool, const ResourceBlock*>> out;
  std::vector<bool> used(items.size(), false);
  while (out.size() < items.size()) {
    std::size_t pick = items.size();
    for (std::size_t i = 0; i < items.size() && pick == items.size(); ++i) {
      if (used[i]) continue;
      bool ready = true;
      // References to addresses that are not declared do not hold a block back. They come up
      // later, when the block is evaluated and refValue finds no value for them.
      for (const auto& r : items[i].refs) ready = ready && (!all.contains(r) || done.contains(r));
      if (ready) pick = i;
    }
    if (pick == items.size()) {
      // No block is ready when the rest refer to each other in a circle. Taking the first unused
      // one still adds a block per round, so the outer loop ends.
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!used[i]) {
          pick = i;
          break;
        }
      }
    }
    used[pick] = true;
    done.insert(items[pick].address);
    out.emplace_back(items[pick].isData, items[pick].block);
  }
  return out;
}

}  // namespace

std::string actionName(Action a) {
  switch (a) {
    case Action::NoOp: return "NoOp";
    case Action::Create: return "Create";
    case Action::Read: return "Read";
    case Action::Update: return "Update";
    case Action::DeleteThenCreate: return "DeleteThenCreate";
    case Action::CreateThenDelete: return "CreateThenDelete";
    case Action::Delete: return "Delete";
  }
  return "?";
}

// The pointer refers into changes and holds until that vector is modified. Addresses of data
// sources include the "data." prefix.
const Change* Plan::find(std::string_view address) const {
  for (const auto& c : changes) {
    if (c.address == address) return &c;
  }
  return nullptr;
}

// Deferred reads do not count as changes. apply() therefore looks for them separately before it
// decides that nothing is left to do.
bool Plan::empty() const {
  for (const auto& c : changes) {
    if (c.action != Action::NoOp && c.action != Action::Read) return false;
  }
  return true;
}

// ------------------------------------------------------------------ one walk (one plugin process)

struct Terraform::Walk {
  Terraform& tf;
  // Null until a command has started a process and moved it in. The destructor copes with that, so
  // a command may return early.
  std::unique_ptr<PluginProcess> proc;

  explicit Walk(Terraform& t) : tf(t) {}
  ~Walk() {
    if (proc) {
      // close() comes first because the plugin can still write to stderr while it shuts down, and
      // close() joins the thread that collects this text. Reading the text earlier could miss the
      // last lines.
      proc->close();
      std::lock_guard lock(tf.mu_);
      tf.logs_ += proc->stderrText();
    }
  }

  // Makes one call and reports its transport status. True means that an answer arrived, not that
  // the provider was content: diagnostics inside the answer are left to the caller, usually
  // through appendProviderDiags.
  template <class F>
  bool rpc(const std::string& name, const std::string& subject, Diagnostics& diags, F&& f) {
    {
      // The call is recorded before it is made, so failed calls show up in calls() as well. The
      // lock ends with this block and is not held while the plugin works.
      std::lock_guard lock(tf.mu_);
      tf.calls_.push_back({name, subject});
    }
    grpc::ClientContext ctx;
    grpc::Status st = f(&ctx);
    if (!st.ok()) {
      statusDiag(st, name, diags);
      return false;
    }
    return true;
  }

  tfplugin6::ClientCapabilities caps() const {
    tfplugin6::ClientCapabilities c;
    // Deferral is declined on each request that carries these capabilities, so the code below has
    // no handling for deferred answers.
    c.set_deferral_allowed(false);
    c.set_write_only_attributes_allowed(tf.options_.writeOnlyAttributesAllowed);
    return c;
  }
};

Terraform::Terraform(Options options) : options_(std::move(options)) {}

std::string Terraform::providerQuoted() const { return goQuote(options_.providerSource); }
std::string Terraform::resolvedProviderQuoted() const {
  // Messages about apply name the provider in a different form than those about plan. For a source
  // a/b the text is "provider[\"a/b\"]", with the backslashes as part of it.
  return "\"provider[\\\"" + options_.providerSource + "\\\"]\"";
}

std::vector<RPCCall> Terraform::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
void Terraform::clearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}
std::string Terraform::pluginLogs() const {
  std::lock_guard lock(mu_);
  return logs_;
}

// A failure is both returned and already written to diags, so callers just stop and need not
// report it again.
base::Result<std::unique_ptr<PluginProcess>> Terraform::startProcess(Diagnostics& diags) {
  PluginOptions po;
  po.binary = options_.binary;
  po.env = options_.env;
  auto p = PluginProcess::start(po);
  if (!p) diags.addError("Failed to load plugin schemas", "Could not load the schema for provider " + options_.providerSource +
                                                               ": failed to instantiate provider: " + p.error().message());
  return p;
}

// Uses a process of its own, which ends when w goes out of scope. schemas_ is assigned at the very
// end, so a failure on the way leaves the earlier schemas in place.
bool Terraform::loadSchemas(Diagnostics& diags) {
  Walk w(*this);
  auto p = startProcess(diags);
  if (!p) return false;
  w.proc = std::move(*p);
  tfplugin6::GetProviderSchema::Response resp;
  bool ok = w.rpc("GetProviderSchema", "", diags, [&](grpc::ClientContext* ctx) {
    return w.proc->provider().GetProviderSchema(ctx, tfplugin6::GetProviderSchema::Request(), &resp);
  });
  if (!ok) return false;
  tfplugin6::GetResourceIdentitySchemas::Response ids;
  // Diagnostics of this call go to a separate list that is dropped, since a provider without
  // identity support would otherwise fail every command here.
  Diagnostics idDiags;
  w.rpc("GetResourceIdentitySchemas", "", idDiags, [&](grpc::ClientContext* ctx) {
    return w.proc->provider().GetResourceIdentitySchemas(ctx, tfplugin6::GetResourceIdentitySchemas::Request(), &ids);
  });  // UNIMPLEMENTED is tolerated
  if (appendProviderDiags(resp.diagnostics(), diags)) return false;
  if (!resp.has_provider()) {
    diags.addError("Failed to load plugin schemas", "Could not load the schema for provider " + options_.providerSource +
                                                        ": missing provider schema.");
    return false;
  }
  ProviderSchemas s;
  // Puts the decode error into Terraform's wording and returns false, so that each place can leave
  // with one return statement.
  auto fail = [&](const std::string& kind, const std::string& name, const base::Error& err) {
    diags.addError("Failed to load plugin schemas", "Could not load the schema for provider " + options_.providerSource +
                                                        ": provider " + options_.providerSource + " has invalid schema for " +
                                                        kind + " " + goQuote(name) + ", which is a bug in the provider: " +
                                                        goQuote(err.message()) + ".");
    return false;
  };
  auto prov = decodeSchema(resp.provider());
  if (!prov) return fail("provider configuration", "", prov.error());
  s.provider = std::move(*prov);
  std::string prefix = options_.providerSource.substr(options_.providerSource.rfind('/') + 1) + "_";
  for (const auto& [name, schema] : resp.resource_schemas()) {
    // One schema that cannot be decoded fails the load as a whole, even if the configuration does
    // not use that type.
    auto d = decodeSchema(schema);
    if (!d) return fail("managed resource type", name, d.error());
    s.resources.emplace(name, std::move(*d));
  }
  for (const auto& [name, schema] : resp.data_source_schemas()) {
    auto d = decodeSchema(schema);
    if (!d) return fail("data source", name, d.error());
    s.dataSources.emplace(name, std::move(*d));
  }
  s.planDestroy = resp.server_capabilities().plan_destroy();
  s.getProviderSchemaOptional = resp.server_capabilities().get_provider_schema_optional();
  schemas_ = std::move(s);
  return true;
}

// Loads on first use, and that may start a plugin process. Errors are dropped here; the caller
// gets an empty set of schemas instead, whose lookups find nothing. The static object keeps the
// returned reference valid in that case.
const ProviderSchemas& Terraform::schemas() {
  if (!schemas_) {
    Diagnostics d;
    loadSchemas(d);
  }
  static const ProviderSchemas empty;
  return schemas_ ? *schemas_ : empty;
}

// Decodes the stored JSON with the current schema. An unknown address, a type the schemas lack and
// JSON that does not decode lead to the same default Value.
Value Terraform::stateValue(const std::string& address) {
  auto it = state_.find(address);
  const auto& s = schemas();
  if (it == state_.end()) return Value();
  auto rs = s.resources.find(it->second.type);
  if (rs == s.resources.end()) return Value();
  auto v = framework::decodeJSONValue(it->second.stateJSON, rs->second.block.impliedType());
  return v ? *v : Value();
}

// Brings w to the point where resource calls are allowed: start, schema if required,
// ValidateProviderConfig, ConfigureProvider. schemas_ must be loaded before, as it is dereferenced
// without a check. On false, diags holds the reason and the command should end.
bool Terraform::configureProvider(Walk& w, const Configuration& config, Diagnostics& diags) {
  Diagnostics d;
  auto p = startProcess(d);
  if (!p) {
    diags.append(d);
    return false;
  }
  w.proc = std::move(*p);
  if (!schemas_->getProviderSchemaOptional) {
    // Without get_provider_schema_optional, Terraform asks every process for its schema.
    tfplugin6::GetProviderSchema::Response sresp;
    if (!w.rpc("GetProviderSchema", "", diags, [&](grpc::ClientContext* ctx) {
          return w.proc->provider().GetProviderSchema(ctx, tfplugin6::GetProviderSchema::Request(), &sresp);
        })) {
      return false;
    }
  }
  Type pt = schemas_->provider.block.impliedType();
  Value pc;
  try {
    // The provider block is evaluated before any resource value is at hand, so each reference in
    // it becomes an unknown value of the wanted type. Malformed JSON throws a std::exception and
    // ends in the second handler.
    pc = evalBlock(nlohmann::json::parse(config.provider), schemas_->provider.block,
                   [](const std::string&, const Type& t) { return Value::Unknown(t); });
  } catch (const ConfigError& e) {
    diags.addError(e.summary, e.detail);
    return false;
  } catch (const std::exception& e) {
    diags.addError("Invalid provider configuration", e.what());
    return false;
  }
  tfplugin6::ValidateProviderConfig::Request vreq;
  setDV(vreq.mutable_config(), pc, pt);
  tfplugin6::ValidateProviderConfig::Response vresp;
  if (!w.rpc("ValidateProviderConfig", "", diags,
             [&](grpc::ClientContext* ctx) { return w.proc->provider().ValidateProviderConfig(ctx, vreq, &vresp); })) {
    return false;
  }
  if (appendProviderDiags(vresp.diagnostics(), diags)) return false;
  tfplugin6::ConfigureProvider::Request creq;
  creq.set_terraform_version(options_.terraformVersion);
  // The same evaluated configuration goes into both requests, so the provider is configured with
  // exactly what it has just validated.
  setDV(creq.mutable_config(), pc, pt);
  *creq.mutable_client_capabilities() = w.caps();
  tfplugin6::ConfigureProvider::Response cresp;
  if (!w.rpc("ConfigureProvider", "", diags,
             [&](grpc::ClientContext* ctx) { return w.proc->provider().ConfigureProvider(ctx, creq, &cresp); })) {
    return false;
  }
  return !appendProviderDiags(cresp.diagnostics(), diags);
}

// Checks the configuration without looking at state and without configuring the provider. After
// the process has started, errors do not stop the loops, so one run reports the problems of
// several blocks together.
Diagnostics Terraform::validate(const Configuration& config) {
  Diagnostics diags;
  if (!loadSchemas(diags)) return diags;
  Walk w(*this);
  auto p = startProcess(diags);
  if (!p) return diags;
  w.proc = std::move(*p);
  // Nothing has been planned yet, so references stand for unknown values. The provider sees their
  // type but cannot judge their content.
  auto unknownRefs = [](const std::string&, const Type& t) { return Value::Unknown(t); };
  // Compares the text itself, so just the exact string {} skips the call. configureProvider()
  // makes no such exception and validates an empty configuration too.
  if (config.provider != "{}") {
    try {
      Value pc = evalBlock(nlohmann::json::parse(config.provider), schemas_->provider.block, unknownRefs);
      tfplugin6::ValidateProviderConfig::Request req;
      setDV(req.mutable_config(), pc, schemas_->provider.block.impliedType());
      tfplugin6::ValidateProviderConfig::Response resp;
      if (w.rpc("ValidateProviderConfig", "", diags,
                [&](grpc::ClientContext* ctx) { return w.proc->provider().ValidateProviderConfig(ctx, req, &resp); })) {
        appendProviderDiags(resp.diagnostics(), diags);
      }
    } catch (const ConfigError& e) {
      diags.addError(e.summary, e.detail);
    }
  }
  for (const auto& rb : config.resources) {
    auto it = schemas_->resources.find(rb.type);
    if (it == schemas_->resources.end()) {
      diags.addError("Invalid resource type", "The provider " + options_.providerSource + " does not support resource type " +
                                                  goQuote(rb.type) + ".");
      // A type without a schema cannot be evaluated. The error is noted and the next block is
      // tried.
      continue;
    }
    try {
      Value c = evalBlock(nlohmann::json::parse(rb.body), it->second.block, unknownRefs);
      tfplugin6::ValidateResourceConfig::Request req;
      req.set_type_name(rb.type);
      setDV(req.mutable_config(), c, it->second.block.impliedType());
      *req.mutable_client_capabilities() = w.caps();
      tfplugin6::ValidateResourceConfig::Response resp;
      if (w.rpc("ValidateResourceConfig", rb.address(), diags,
                [&](grpc::ClientContext* ctx) { return w.proc->provider().ValidateResourceConfig(ctx, req, &resp); })) {
        appendProviderDiags(resp.diagnostics(), diags);
      }
    } catch (const ConfigError& e) {
      diags.addError(e.summary, e.detail);
    }
  }
  for (const auto& db : config.data) {
    auto it = schemas_->dataSources.find(db.type);
    if (it == schemas_->dataSources.end()) {
      diags.addError("Invalid data source", "The provider " + options_.providerSource + " does not support data source " +
                                                goQuote(db.type) + ".");
      continue;
    }
    try {
      Value c = evalBlock(nlohmann::json::parse(db.body), it->second.block, unknownRefs);
      tfplugin6::ValidateDataResourceConfig::Request req;
      req.set_type_name(db.type);
      setDV(req.mutable_config(), c, it->second.block.impliedType());
      tfplugin6::ValidateDataResourceConfig::Response resp;
      // The call is recorded under the address with its "data." prefix, which keeps it distinct
      // from a resource of the same type and name in calls().
      if (w.rpc("ValidateDataResourceConfig", "data." + db.address(), diags, [&](grpc::ClientContext* ctx) {
            return w.proc->provider().ValidateDataResourceConfig(ctx, req, &resp);
          })) {
        appendProviderDiags(resp.diagnostics(), diags);
      }
    } catch (const ConfigError& e) {
      diags.addError(e.summary, e.detail);
    }
  }
  return diags;
}

// ------------------------------------------------------------------ the pieces of plan and apply

namespace {

// Holds references and owns nothing, so it must not outlive the Terraform object. Changes to state
// go directly into that object's map. The schemas must not be loaded again while an Engine is in
// use, because schemas refers to the loaded set.
struct Engine {
  Terraform& tf;
  Terraform::Options& options;
  const ProviderSchemas& schemas;
  std::map<std::string, Instance>& state;

  // Looks up the block's value and follows the rest of the reference into it. With
  // "a.b.disks.0.size" the address is a.b and the path is attribute disks, index 0, attribute
  // size. Problems are thrown as ConfigError, so they surface through the evaluation that asked
  // for the reference.
  Value refValue(const std::map<std::string, Value>& values, const std::string& ref, const Type& t) {
    // The bare word gives a configuration a way to ask for an unknown value without a second
    // block. It has no address, so refsOf ignores it.
    if (ref == "unknown") return Value::Unknown(t);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= ref.size(); ++i) {
      if (i == ref.size() || ref[i] == '.') {
        parts.push_back(ref.substr(start, i - start));
        start = i + 1;
      }
    }
    std::size_t addrLen = parts.size() >= 3 && parts[0] == "data" ? 3 : 2;
    if (parts.size() < addrLen) throw ConfigError{"Invalid reference", "A reference to a resource type must be followed by at least one attribute access, specifying the resource name."};
    std::string addr = parts[0];
    for (std::size_t i = 1; i < addrLen; ++i) addr += "." + parts[i];
    // values holds just the blocks handled so far, plus whatever the command put in beforehand.
    // The dependency order is what makes this lookup succeed for declared blocks.
    auto it = values.find(addr);
    if (it == values.end()) {
      throw ConfigError{"Reference to undeclared resource", "A managed resource " + goQuote(addr) + " has not been declared in the root module."};
    }
    Path p;
    for (std::size_t i = addrLen; i < parts.size(); ++i) {
      // A part made of digits selects a list element, anything else an attribute.
      bool digits = !parts[i].empty() && std::all_of(parts[i].begin(), parts[i].end(), ::isdigit);
      p = digits ? p.at(std::stoll(parts[i])) : p.attribute(parts[i]);
    }
    auto v = framework::valueAt(it->second, p);
    if (!v) throw ConfigError{"Unsupported attribute", v.error().message()};
    return *v;
  }

  std::string addrMsg(const std::string& addr, const Path& p) { return addr + p.toString(); }

  // Replaces the entry as a whole and stamps it with the current schema version, so a later
  // upgrade() compares against the schema the JSON was written with. The type must be present in
  // the schemas, because at() throws otherwise.
  void storeInstance(const std::string& address, const std::string& type, const Value& v, const std::string& priv, bool tainted) {
    const Schema& s = schemas.resources.at(type);
    auto json = framework::encodeJSONValue(v, s.block.impliedType());
    Instance inst;
    inst.type = type;
    inst.stateJSON = json ? *json : "{}";
    inst.schemaVersion = s.version;
    inst.privateData = priv;
    inst.tainted = tainted;
    state[address] = std::move(inst);
  }

  // UpgradeResourceState of one stored instance; nullopt on error.
  std::optional<Value> upgrade(Terraform::Walk& w, const std::string& address, const Instance& inst, Diagnostics& diags) {
    auto it = schemas.resources.find(inst.type);
    if (it == schemas.resources.end()) return std::nullopt;
    const Schema& s = it->second;
    // An older version is for the provider to upgrade, but a newer one cannot be understood by
    // this schema. It is refused before any call is made.
    if (inst.schemaVersion > s.version) {
      diags.addError("Resource instance managed by newer provider version",
                     "The current state of " + address + " was created by a newer provider version than is currently selected. Upgrade the " +
                         options.providerSource + " provider to work with this state.");
      return std::nullopt;
    }
    std::string raw = inst.stateJSON;
    // The provider is asked even if the versions are equal, as Terraform does. For an older
    // version the JSON goes out untouched, because just the provider knows what its former
    // attributes meant.
    if (inst.schemaVersion == s.version) {
      // Attributes the current schema no longer has are removed first.
      auto j = nlohmann::json::parse(raw, nullptr, false);
      if (j.is_object()) {
        for (auto jt = j.begin(); jt != j.end();) {
          if (!s.block.impliedType().attribute(jt.key())) {
            // erase() returns the next position. Advancing the old iterator would use an element
            // that no longer exists.
            jt = j.erase(jt);
          } else {
            ++jt;
          }
        }
        raw = j.dump();
      }
    }
    tfplugin6::UpgradeResourceState::Request req;
    req.set_type_name(inst.type);
    req.set_version(inst.schemaVersion);
    req.mutable_raw_state()->set_json(raw);
    tfplugin6::UpgradeResourceState::Response resp;
    if (!w.rpc("UpgradeResourceState", address, diags,
               [&](grpc::ClientContext* ctx) { return w.proc->provider().UpgradeResourceState(ctx, req, &resp); })) {
      return std::nullopt;
    }
    if (appendProviderDiags(resp.diagnostics(), diags)) return std::nullopt;
    Type t = s.block.impliedType();
    auto v = decodeDV(resp.upgraded_state(), t);
    std::string prefix = "The " + options.providerSource + " provider upgraded the state for " + address +
                         " from a previous version, but produced an invalid result: ";
    if (!v) {
      diags.addError("Invalid resource state upgrade", prefix + v.error().message());
      return std::nullopt;
    }
    // conformsTo() yields an error when the shape differs from the schema. The checks go from
    // shape to content: the ones below can assume a value of type t.
    if (auto err = v->conformsTo(t)) {
      diags.addError("Invalid resource state upgrade", prefix + err.message());
      return std::nullopt;
    }
    if (!v->isWhollyKnown()) {
      diags.addError("Invalid resource state upgrade", prefix + "The returned state contains unknown values.");
      return std::nullopt;
    }
    // Write-only attributes must not be saved in state, so a single non-null one makes the upgrade
    // fail and the stored instance stays as it was.
    for (const auto& p : nonNullWriteOnlyPaths(s.block, *v)) {
      diags.addError("Invalid resource state upgrade", prefix + "The returned state has a value for the write-only attribute " +
                                                           goQuote(address + p.toString()) + ".");
      return std::nullopt;
    }
    return *v;
  }

  // ReadResource; returns the new value (null: gone), nullopt on error (the prior stays).
  std::optional<Value> read(Terraform::Walk& w, const std::string& address, const std::string& type, const Value& current,
                            const std::string& priv, std::string* newPrivate, Diagnostics& diags) {
    const Schema& s = schemas.resources.at(type);
    Type t = s.block.impliedType();
    tfplugin6::ReadResource::Request req;
    req.set_type_name(type);
    setDV(req.mutable_current_state(), current, t);
    // The private data is opaque here: it is stored next to the object and handed back unchanged
    // on the next call.
    req.set_private_(priv);
    *req.mutable_client_capabilities() = w.caps();
    tfplugin6::ReadResource::Response resp;
    if (!w.rpc("ReadResource", address, diags,
               [&](grpc::ClientContext* ctx) { return w.proc->provider().ReadResource(ctx, req, &resp); })) {
      return std::nullopt;
    }
    if (appendProviderDiags(resp.diagnostics(), diags)) return std::nullopt;
    auto v = decodeDV(resp.new_state(), t);
    if (!v) {
      diags.addError("Provider produced invalid object", "Provider " + tf.providerQuoted() + " planned an invalid value for " +
                                                             address + " during refresh: " + v.error().message() + "." + kBug);
      return std::nullopt;
    }
    if (auto err = v->conformsTo(t)) {
      diags.addError("Provider produced invalid object", "Provider " + tf.providerQuoted() + " planned an invalid value for " +
                                                             address + " during refresh: " + err.message() + "." + kBug);
      return std::nullopt;
    }
    // A refreshed object describes something that exists, so nothing in it can be left for later.
    // Unknown values are legal in plans alone.
    if (!v->isWhollyKnown()) {
      diags.addError("Provider produced invalid object", "Provider " + tf.providerQuoted() + " planned an invalid value for " +
                                                             address + " during refresh: The returned state contains unknown values." + kBug);
      return std::nullopt;
    }
    for (const auto& p : nonNullWriteOnlyPaths(s.block, *v)) {
      diags.addError("Provider produced invalid object", "Provider " + tf.providerQuoted() +
                                                             " returned a value for the write-only attribute \"" + address + p.toString() +
                                                             "\" during refresh. Write-only attributes cannot be read back from the provider." + kBug);
      return std::nullopt;
    }
    *newPrivate = resp.private_();
    // newPrivate is written just before this return, so on each error above the caller's string
    // keeps its content. A null value is a success and means that the remote object is gone.
    return *v;
  }

  // One PlanResourceChange with Terraform's checks; nullopt on error.
  struct Planned {
    Value value;
    std::string privateData;
    // These are the paths exactly as the provider named them. planResource still has to drop those
    // whose value does not change.
    std::vector<Path> requiresReplace;
  };
  std::optional<Planned> planOnce(Terraform::Walk& w, const std::string& address, const std::string& type, const Value& prior,
                                  const Value& config, const std::string& priorPrivate, Diagnostics& diags, bool checkValid) {
    const Schema& s = schemas.resources.at(type);
    Type t = s.block.impliedType();
    // Terraform combines the prior object with the configuration before it asks the provider, so
    // that computed values the user did not set can be carried over. The provider gets this
    // proposal together with the raw configuration.
    Value proposed = proposedNewState(s.block, prior, config);
    tfplugin6::PlanResourceChange::Request req;
    req.set_type_name(type);
    setDV(req.mutable_prior_state(), prior, t);
    setDV(req.mutable_proposed_new_state(), proposed, t);
    setDV(req.mutable_config(), config, t);
    req.set_prior_private(priorPrivate);
    *req.mutable_client_capabilities() = w.caps();
    tfplugin6::PlanResourceChange::Response resp;
    if (!w.rpc("PlanResourceChange", address, diags,
               [&](grpc::ClientContext* ctx) { return w.proc->provider().PlanResourceChange(ctx, req, &resp); })) {
      return std::nullopt;
    }
    if (appendProviderDiags(resp.diagnostics(), diags)) return std::nullopt;
    auto planned = decodeDV(resp.planned_state(), t);
    if (!planned) {
      diags.addError("Provider produced invalid plan", "Provider " + tf.providerQuoted() + " planned an invalid value for " +
                                                           address + ": " + planned.error().message() + "." + kBug);
      return std::nullopt;
    }
    // Collects every offending attribute before giving up, so that the user sees the complete list
    // and not just the first one.
    bool bad = false;
    for (const auto& p : nonNullWriteOnlyPaths(s.block, *planned)) {
      diags.addError("Provider produced invalid plan", "Provider " + tf.providerQuoted() +
                                                           " returned a value for the write-only attribute \"" + address + p.toString() +
                                                           "\" during planning. Write-only attributes cannot be read back from the provider." + kBug);
      bad = true;
    }
    if (bad) return std::nullopt;
    if (auto err = planned->conformsTo(t)) {
      diags.addError("Provider produced invalid plan", "Provider " + tf.providerQuoted() + " planned an invalid value for " +
                                                           address + err.message() + "." + kBug);
      return std::nullopt;
    }
    // A null configuration is how a destroy is planned. The answer must be null as well, and the
    // function leaves early because there is no configuration left to compare the plan with.
    if (config.isNull()) {
      if (!planned->isNull()) {
        diags.addError("Provider produced invalid plan",
                       "Provider " + tf.providerQuoted() + " planned a non-null destroy value for " + address + "." + kBug);
        return std::nullopt;
      }
      return Planned{*planned, resp.planned_private(), {}};
    }
    // Callers turn this check off for destroy plans and for the second plan of a replacement.
    // Providers that declare the legacy type system are exempt as well. The checks above apply in
    // either case.
    if (checkValid && !resp.legacy_type_system()) {
      for (const auto& e : assertPlanValid(s.block, prior, config, *planned)) {
        // A message that starts with a dot begins with an attribute path, so it is joined directly
        // to the address: a.b and .size give a.b.size. Others are set off with a colon.
        diags.addError("Provider produced invalid plan", "Provider " + tf.providerQuoted() + " planned an invalid value for " +
                                                             address + (e.starts_with(".") ? "" : ": ") + e + "." + kBug);
        bad = true;
      }
      if (bad) return std::nullopt;
    }
    Planned out{*planned, resp.planned_private(), {}};
    for (const auto& rp : resp.requires_replace()) out.requiresReplace.push_back(fromProtoPath(rp));
    return out;
  }

  // The whole plan of one configured resource, as Terraform makes it (including the replace re-plan).
  std::optional<Change> planResource(Terraform::Walk& w, const ResourceBlock& rb, const Value& config, Diagnostics& diags) {
    const Schema& s = schemas.resources.at(rb.type);
    Type t = s.block.impliedType();
    std::string address = rb.address();
    // Starts from a null object and is replaced if the state has an entry. During a plan the
    // refresh has run before, so this is the upgraded and, if asked for, freshly read object.
    Value prior = Value::Null(t);
    std::string priorPrivate;
    bool tainted = false;
    if (auto it = state.find(address); it != state.end()) {
      auto v = framework::decodeJSONValue(it->second.stateJSON, t);
      if (v) prior = *v;
      priorPrivate = it->second.privateData;
      tainted = it->second.tainted;
    }
    tfplugin6::ValidateResourceConfig::Request vreq;
    vreq.set_type_name(rb.type);
    // Validated again even though validate() has run: that pass had unknown values for the
    // references, while this configuration holds the planned values of earlier blocks.
    setDV(vreq.mutable_config(), config, t);
    *vreq.mutable_client_capabilities() = w.caps();
    tfplugin6::ValidateResourceConfig::Response vresp;
    if (!w.rpc("ValidateResourceConfig", address, diags,
               [&](grpc::ClientContext* ctx) { return w.proc->provider().ValidateResourceConfig(ctx, vreq, &vresp); })) {
      return std::nullopt;
    }
    if (appendProviderDiags(vresp.diagnostics(), diags)) return std::nullopt;

    // A tainted object is replaced: planned as a create.
    Value planPrior = tainted ? Value::Null(t) : prior;
    auto first = planOnce(w, address, rb.type, planPrior, config, priorPrivate, diags, true);
    if (!first) return std::nullopt;
    Change ch;
    ch.address = address;
    ch.type = rb.type;
    // before is the object from state even for a tainted one, although the plan was made against
    // null. apply() needs the change to show that something has to be deleted.
    ch.before = prior;
    ch.after = first->value;
    ch.plannedPrivate = first->privateData;
    if (prior.isNull()) {
      ch.action = Action::Create;
      return ch;
    }
    // The first plan already started from null, so it is the plan of the new object. No second
    // request is needed, unlike in the replacement case below.
    if (tainted) {
      ch.action = Action::DeleteThenCreate;
      return ch;
    }
    std::vector<Path> writeOnly;
    for (const auto& rp : first->requiresReplace) {
      auto pv = framework::valueAt(prior, rp);
      auto nv = framework::valueAt(first->value, rp);
      // A path that exists in neither object points to a mistake in the provider. If just one side
      // has it, the other is taken as null, so an added or removed element counts as a difference.
      if (!pv && !nv) {
        diags.addError("Provider produced invalid plan", "Provider " + tf.providerQuoted() + " has indicated \"requires replacement\" on " +
                                                             address + " for a non-existent attribute path " + rp.toString() + "." + kBug);
        continue;
      }
      auto rt = framework::typeAt(t, rp);
      // Write-only values are null in state and in the plan, so comparing the two would hide any
      // change. The provider's word is taken for them. The lookup covers paths of one step, that
      // is, top-level attributes.
      bool isWriteOnly = false;
      if (rp.size() == 1 && rp.last().kind == framework::PathStep::Kind::Attribute) {
        if (const auto* a = s.block.attribute(rp.last().name)) isWriteOnly = a->writeOnly;
      }
      Value a = pv ? *pv : Value::Null(rt ? *rt : Type());
      Value b = nv ? *nv : Value::Null(rt ? *rt : Type());
      // Keeps a path when the values differ or may differ. "a" to "b" is kept, "a" to "a" is
      // dropped, and "a" to unknown is kept because the new value could turn out different.
      if (isWriteOnly || !a.isWhollyKnown() || !b.isWhollyKnown() || !(a == b)) ch.requiresReplace.push_back(rp);
    }
    if (diags.hasError()) return std::nullopt;
    // std::unique removes just neighbouring duplicates, so the sort has to come first.
    std::sort(ch.requiresReplace.begin(), ch.requiresReplace.end());
    ch.requiresReplace.erase(std::unique(ch.requiresReplace.begin(), ch.requiresReplace.end()), ch.requiresReplace.end());
    // A plan with unknown parts is not treated as equal to the prior object, so it leads to an
    // update even if the values might come out the same.
    bool eq = first->value.isWhollyKnown() && first->value == prior;
    if (eq && ch.requiresReplace.empty()) {
      ch.action = Action::NoOp;
    } else if (!ch.requiresReplace.empty()) {
      ch.action = Action::DeleteThenCreate;
      // Diagnostics of the second request are kept apart and added just when it fails. Otherwise a
      // warning the provider gives on both requests would appear twice.
      Diagnostics second;
      // The replacement is a new object, so it is planned again from null. Computed values such as
      // an id, which the first plan may have carried over from the old object, can then become
      // unknown. The result takes the place of the first plan in the change.
      auto again = planOnce(w, address, rb.type, Value::Null(t), config, first->privateData, second, false);
      if (!again) {
        if (second.hasError()) diags.append(second);
        return std::nullopt;
      }
      ch.after = again->value;
      ch.plannedPrivate = again->privateData;
    } else {
      ch.action = Action::Update;
    }
    return ch;
  }

  // ApplyResourceChange with Terraform's checks; updates the state. Returns false on error.
  bool applyChange(Terraform::Walk& w, const Change& ch, Action action, const Value& prior, const Value& planned,
                   const Value& config, const std::string& plannedPrivate, Diagnostics& diags) {
    const Schema& s = schemas.resources.at(ch.type);
    Type t = s.block.impliedType();
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name(ch.type);
    setDV(req.mutable_prior_state(), prior, t);
    setDV(req.mutable_planned_state(), planned, t);
    setDV(req.mutable_config(), config, t);
    req.set_planned_private(plannedPrivate);
    tfplugin6::ApplyResourceChange::Response resp;
    // Errors of this change are gathered separately, because the decisions below depend on whether
    // this call failed and not on what diags held before.
    Diagnostics local;
    if (!w.rpc("ApplyResourceChange", ch.address, local,
               [&](grpc::ClientContext* ctx) { return w.proc->provider().ApplyResourceChange(ctx, req, &resp); })) {
      diags.append(local);
      return false;
    }
    // An error from the provider does not end the function. The response can still describe an
    // object that was created or partly changed, and losing it would leave that object unmanaged.
    appendProviderDiags(resp.diagnostics(), local);
    auto decoded = decodeDV(resp.new_state(), t);
    Value newVal;
    // Set when the answer cannot be stored at all. The function then returns before the state is
    // changed, so the entry from before the call remains.
    bool keepPrior = false;
    if (!decoded) {
      local.addError("Provider produced invalid object", decoded.error().message());
      keepPrior = true;
    } else {
      newVal = *decoded;
    }
    if (!keepPrior && !newVal.isNull()) {
      if (auto err = newVal.conformsTo(t)) {
        local.addError("Provider produced invalid object", "Provider " + tf.resolvedProviderQuoted() +
                                                               " produced an invalid value after apply for " + ch.address +
                                                               ". The result cannot not be saved in the Terraform state." + kBug);
        keepPrior = true;
      }
    }
    if (!keepPrior) {
      for (const auto& p : nonNullWriteOnlyPaths(s.block, newVal)) {
        local.addError("Provider produced invalid object", "Provider " + tf.resolvedProviderQuoted() +
                                                               " returned a value for the write-only attribute \"" + ch.address +
                                                               p.toString() + "\" after apply. Write-only attributes cannot be read back from the provider." + kBug);
        keepPrior = true;
      }
    }
    if (keepPrior) {
      diags.append(local);
      return false;
    }
    if (!local.hasError() && !newVal.isWhollyKnown()) {
      framework::walk(newVal, [&](const Path& p, const Value& v) {
        if (v.isUnknown()) {
          local.addError("Provider returned invalid result object after apply",
                         "After the apply operation, the provider still indicated an unknown value for " + ch.address + p.toString() +
                             ". All values must be known after apply, so this is always a bug in the provider and should be reported in the provider's own repository. Terraform will still save the other known object values in the state.");
          return false;
        }
        return true;
      });
      // The error above has been recorded, but the known parts are still worth saving. State
      // cannot hold unknown values, so they are turned into nulls first.
      newVal = nullsForUnknowns(newVal);
    }
    bool isDelete = action == Action::Delete;
    if (!local.hasError()) {
      if (isDelete && !newVal.isNull()) {
        local.addError("Provider returned invalid result object after apply",
                       "After applying a Delete plan, the provider returned a non-null object for " + ch.address +
                           ". Destroying should always produce a null value, so this is always a bug in the provider and should be reported in the provider's own repository. Terraform will still remove the object from the state.");
        newVal = Value::Null(t);
      } else if (!isDelete && newVal.isNull()) {
        local.addError("Provider returned invalid result object after apply",
                       "After applying a " + std::string(prior.isNull() ? "Create" : "Update") + " plan, the provider returned a null object for " +
                           ch.address + ". Only destroying should always produce a null value, so this is always a bug in the provider and should be reported in the provider's own repository.");
      }
    }
    if (!local.hasError()) {
      // The result must honour the plan: what was known in it has to come back the same. This runs
      // just if nothing else went wrong, because a partial result after an error would naturally
      // differ.
      for (const auto& e : assertObjectCompatible(s.block, planned, newVal)) {
        local.addError("Provider produced inconsistent result after apply",
                       "When applying changes to " + ch.address + ", provider " + tf.resolvedProviderQuoted() +
                           " produced an unexpected new value: " + e + "." + kBug);
      }
    }
    bool failed = local.hasError();
    // A failed call without a new object leaves the old one in state. For a failed create the
    // prior is null too, so the entry is erased or was not there to begin with.
    if (failed && newVal.isNull()) newVal = prior;
    if (newVal.isNull()) {
      state.erase(ch.address);
    } else {
      // A create that failed but returned an object leaves something half made. It is stored as
      // tainted, and planResource turns that into DeleteThenCreate next time. A failed update is
      // stored without the mark, since its prior is not null.
      bool tainted = failed && prior.isNull();
      storeInstance(ch.address, ch.type, newVal, resp.private_(), tainted);
    }
    diags.append(local);
    return !failed;
  }

  // Validates and then reads one data source. Unlike a managed resource, it keeps no prior value:
  // the caller stores the result under the address, which is expected with its "data." prefix.
  std::optional<Value> readData(Terraform::Walk& w, const std::string& address, const std::string& type, const Value& config,
                                Diagnostics& diags) {
    const Schema& s = schemas.dataSources.at(type);
    Type t = s.block.impliedType();
    tfplugin6::ValidateDataResourceConfig::Request vreq;
    vreq.set_type_name(type);
    setDV(vreq.mutable_config(), config, t);
    tfplugin6::ValidateDataResourceConfig::Response vresp;
    if (!w.rpc("ValidateDataResourceConfig", address, diags,
               [&](grpc::ClientContext* ctx) { return w.proc->provider().ValidateDataResourceConfig(ctx, vreq, &vresp); })) {
      return std::nullopt;
    }
    if (appendProviderDiags(vresp.diagnostics(), diags)) return std::nullopt;
    tfplugin6::ReadDataSource::Request req;
    req.set_type_name(type);
    setDV(req.mutable_config(), config, t);
    *req.mutable_client_capabilities() = w.caps();
    tfplugin6::ReadDataSource::Response resp;
    if (!w.rpc("ReadDataSource", address, diags,
               [&](grpc::ClientContext* ctx) { return w.proc->provider().ReadDataSource(ctx, req, &resp); })) {
      return std::nullopt;
    }
    if (appendProviderDiags(resp.diagnostics(), diags)) return std::nullopt;
    auto v = decodeDV(resp.state(), t);
    // conformsTo() returns an error or nothing, so the condition is true if decoding failed or the
    // decoded value has the wrong shape.
    if (!v || v->conformsTo(t)) {
      diags.addError("Provider produced invalid object", "Provider " + tf.providerQuoted() + " produced an invalid value for " + address + "." + kBug);
      return std::nullopt;
    }
    // For a resource null means that the object is gone, but a data source has to find what it was
    // asked for.
    if (v->isNull()) {
      diags.addError("Provider produced null object", "Provider " + tf.providerQuoted() + " produced a null value for " + address + "." + kBug);
      return std::nullopt;
    }
    if (!v->isWhollyKnown()) {
      diags.addError("Provider produced invalid object", "Provider " + tf.providerQuoted() + " produced a value for " + address +
                                                             " that is not wholly known." + kBug);
      return std::nullopt;
    }
    return *v;
  }
};

}  // namespace

// Runs in three stages on one process: bring state up to date, plan the configured blocks in
// dependency order, then plan deletions. The first error ends the walk, and the returned plan
// holds the changes and diagnostics gathered so far. The refresh stage writes to state_ even
// though nothing is applied.
Plan Terraform::planWalk(const Configuration& config, PlanOptions po) {
  Plan plan;
  Diagnostics& diags = plan.diagnostics;
  Walk w(*this);
  if (!configureProvider(w, config, diags)) return plan;
  Engine e{*this, options_, *schemas_, state_};

  // Refresh.
  for (auto it = state_.begin(); it != state_.end();) {
    const std::string address = it->first;
    // Copies are taken because the entry itself is overwritten or erased further down, while
    // address and private data are still needed.
    Instance inst = it->second;
    auto up = e.upgrade(w, address, inst, diags);
    if (!up) return plan;
    if (po.refresh) {
      std::string priv;
      auto read = e.read(w, address, inst.type, *up, inst.privateData, &priv, diags);
      if (!read) return plan;
      if (read->isNull()) {
        // An object that no longer exists leaves the state here, so the planning stage below finds
        // no prior and plans a create. erase() returns the next entry, hence the continue past the
        // increment.
        it = state_.erase(it);
        continue;
      }
      e.storeInstance(address, inst.type, *read, priv, inst.tainted);
    } else {
      // Without a refresh the upgraded form is still stored, so that the planning stage can decode
      // it with the current schema. The taint mark is carried over in both branches.
      e.storeInstance(address, inst.type, *up, inst.privateData, inst.tainted);
    }
    ++it;
  }

  // Filled block by block as the loop below advances. The resolver captures the map by reference
  // and so sees each value added before the block that needs it.
  std::map<std::string, Value> values;
  auto resolver = [&](const std::string& ref, const Type& t) { return e.refValue(values, ref, t); };

  if (po.destroy) {
    // Goes through the configuration backwards, so a block declared after the one it refers to is
    // deleted first. Blocks without a state entry have nothing to delete.
    for (auto it = config.resources.rbegin(); it != config.resources.rend(); ++it) {
      auto st = state_.find(it->address());
      if (st == state_.end()) continue;
      Value prior = stateValue(it->address());
      Change ch{it->address(), it->type, Action::Delete, prior, Value::Null(prior.type()), st->second.privateData, {}};
      // A provider is asked to plan a destroy just if it announced that it supports this.
      // Otherwise the private data from state is used for the apply call.
      if (schemas_->planDestroy) {
        auto planned = e.planOnce(w, ch.address, ch.type, prior, Value::Null(prior.type()), st->second.privateData, diags, false);
        if (!planned) return plan;
        ch.plannedPrivate = planned->privateData;
      }
      plan.changes.push_back(std::move(ch));
    }
    return plan;
  }

  // pending holds the addresses whose real values will not exist before apply. Data sources that
  // refer to one of them have to wait.
  std::set<std::string> inConfig, pending;
  for (const auto& [isData, blk] : orderedBlocks(config)) {
   if (isData) {
    const ResourceBlock& db = *blk;
    std::string address = "data." + db.address();
    auto it = schemas_->dataSources.find(db.type);
    if (it == schemas_->dataSources.end()) {
      diags.addError("Invalid data source", "The provider " + options_.providerSource + " does not support data source " + goQuote(db.type) + ".");
      return plan;
    }
    try {
      Value c = evalBlock(nlohmann::json::parse(db.body), it->second.block, resolver);
      bool dependsOnPending = false;
      for (const auto& r : refsOf(db.body)) dependsOnPending = dependsOnPending || pending.contains(r);
      // A fully known configuration is not enough. If a data source refers to the name of a
      // resource that is about to be updated, the name is known, but reading now would show the
      // state before the update.
      if (c.isWhollyKnown() && !dependsOnPending) {
        auto v = e.readData(w, address, db.type, c, diags);
        if (!v) return plan;
        values[address] = *v;
        // Kept beyond this walk, since apply() fills its values from data_ and does not read such
        // a data source again.
        data_[address] = *v;
      } else {
        // The deferred source stands as one unknown value, and blocks that refer to it count as
        // dependent through pending. apply() recognises the Read change and does the read then.
        values[address] = Value::Unknown(it->second.block.impliedType());
        plan.changes.push_back(Change{address, db.type, Action::Read, Value(), values[address], "", {}});
        pending.insert(address);
      }
    } catch (const ConfigError& ce) {
      diags.addError(ce.summary, ce.detail);
      return plan;
    }
    continue;
   }
    const ResourceBlock& rb = *blk;
    // Recorded before anything can fail for this block, so the deletion stage below can tell
    // configured objects from leftover ones.
    inConfig.insert(rb.address());
    auto it = schemas_->resources.find(rb.type);
    if (it == schemas_->resources.end()) {
      diags.addError("Invalid resource type", "The provider " + options_.providerSource + " does not support resource type " + goQuote(rb.type) + ".");
      return plan;
    }
    Value c;
    try {
      c = evalBlock(nlohmann::json::parse(rb.body), it->second.block, resolver);
    } catch (const ConfigError& ce) {
      diags.addError(ce.summary, ce.detail);
      return plan;
    }
    auto ch = e.planResource(w, rb, c, diags);
    if (!ch) return plan;
    // Later blocks are evaluated with the planned object. Attributes the provider cannot know yet
    // stay unknown and pass on as unknown.
    values[rb.address()] = ch->after;
    if (ch->action != Action::NoOp) pending.insert(rb.address());
    plan.changes.push_back(std::move(*ch));
  }
  // Objects in state but no longer in the configuration are destroyed.
  for (const auto& [address, inst] : state_) {
    if (inConfig.contains(address)) continue;
    Value prior = stateValue(address);
    Change ch{address, inst.type, Action::Delete, prior, Value::Null(prior.type()), inst.privateData, {}};
    if (schemas_->planDestroy) {
      // Validity checks are off because there is no configuration. The null configuration makes
      // planOnce insist on a null plan.
      auto planned = e.planOnce(w, address, inst.type, prior, Value::Null(prior.type()), inst.privateData, diags, false);
      if (!planned) return plan;
      ch.plannedPrivate = planned->privateData;
    }
    plan.changes.push_back(std::move(ch));
  }
  return plan;
}

// Validation comes first in processes of its own, and with an error there the state is not
// touched. Otherwise its warnings are placed before the diagnostics of the walk.
Plan Terraform::plan(const Configuration& config, PlanOptions options) {
  Plan p;
  Diagnostics v = validate(config);
  if (v.hasError()) {
    p.diagnostics = v;
    return p;
  }
  Plan out = planWalk(config, options);
  Diagnostics all = v;
  all.append(out.diagnostics);
  out.diagnostics = all;
  return out;
}

// Plans first and then carries out the changes in a new process. It stops at the first error, and
// what has been applied until then stays in state, so a later run continues from there.
Diagnostics Terraform::apply(const Configuration& config) {
  Plan plan = this->plan(config);
  Diagnostics diags = plan.diagnostics;
  if (diags.hasError()) return diags;
  // A plan without changes still has work to do if a data source was deferred. Returning here
  // saves starting and configuring another process.
  if (plan.empty() && std::none_of(plan.changes.begin(), plan.changes.end(), [](const Change& c) { return c.action == Action::Read; })) {
    return diags;
  }
  Walk w(*this);
  if (!configureProvider(w, config, diags)) return diags;
  Engine e{*this, options_, *schemas_, state_};

  std::map<std::string, Value> values;
  // Starts with what is known after the plan: data sources already read and the objects in state.
  // Resources still to be created are added one by one after they have been applied.
  for (const auto& [address, v] : data_) values[address] = v;
  for (const auto& [address, inst] : state_) values[address] = stateValue(address);
  auto resolver = [&](const std::string& ref, const Type& t) { return e.refValue(values, ref, t); };

  // Deletions of objects no longer configured go first.
  for (const auto& ch : plan.changes) {
    if (ch.action != Action::Delete) continue;
    if (!e.applyChange(w, ch, Action::Delete, ch.before, ch.after, Value::Null(ch.before.type()), ch.plannedPrivate, diags)) return diags;
    // The object is gone, so a reference to it must now fail as undeclared instead of returning
    // the old value.
    values.erase(ch.address);
  }
  for (const auto& [isData, blk] : orderedBlocks(config)) {
    if (isData) {
      // Data sources deferred to apply time.
      const Change* dch = plan.find("data." + blk->address());
      // The other data sources were read during the plan and are in values already.
      if (!dch || dch->action != Action::Read) continue;
      const ResourceBlock* db = blk;
      try {
        Value c = evalBlock(nlohmann::json::parse(db->body), schemas_->dataSources.at(db->type).block, resolver);
        auto v = e.readData(w, dch->address, db->type, c, diags);
        if (!v) return diags;
        values[dch->address] = *v;
        data_[dch->address] = *v;
      } catch (const ConfigError& ce) {
        diags.addError(ce.summary, ce.detail);
        return diags;
      }
      continue;
    }
    const ResourceBlock& rb = *blk;
    const Change* ch = plan.find(rb.address());
    if (!ch || ch->action == Action::NoOp) continue;
    const Schema& s = schemas_->resources.at(rb.type);
    Type t = s.block.impliedType();
    Value c;
    try {
      // Evaluated anew because references that were unknown during the plan now lead to real
      // values from the blocks applied before.
      c = evalBlock(nlohmann::json::parse(rb.body), s.block, resolver);
    } catch (const ConfigError& ce) {
      diags.addError(ce.summary, ce.detail);
      return diags;
    }
    Value prior = Value::Null(t);
    std::string priorPrivate;
    if (auto it = state_.find(rb.address()); it != state_.end()) {
      // The state was written by this program moments ago, yet this process has not seen the
      // instance, so it is passed through the upgrade call once more before use.
      auto up = e.upgrade(w, rb.address(), it->second, diags);
      if (!up) return diags;
      prior = *up;
      priorPrivate = it->second.privateData;
    }
    bool replace = ch->action == Action::DeleteThenCreate;
    // A replacement deletes the old object first and then goes on as a create with a null prior.
    // The state entry is gone after this call, so an error further down leaves the address without
    // an object.
    if (replace && !prior.isNull()) {
      Change del = *ch;
      if (!e.applyChange(w, del, Action::Delete, prior, Value::Null(t), Value::Null(t), priorPrivate, diags)) return diags;
      prior = Value::Null(t);
      priorPrivate = ch->plannedPrivate;
    }
    // The final plan, with the configuration now known.
    tfplugin6::ValidateResourceConfig::Request vreq;
    vreq.set_type_name(rb.type);
    setDV(vreq.mutable_config(), c, t);
    *vreq.mutable_client_capabilities() = w.caps();
    tfplugin6::ValidateResourceConfig::Response vresp;
    if (!w.rpc("ValidateResourceConfig", rb.address(), diags,
               [&](grpc::ClientContext* ctx) { return w.proc->provider().ValidateResourceConfig(ctx, vreq, &vresp); })) {
      return diags;
    }
    if (appendProviderDiags(vresp.diagnostics(), diags)) return diags;
    // The provider plans again with the final values. In a replacement it gets the private data of
    // the plan for the new object, otherwise that of the stored object.
    auto fin = e.planOnce(w, rb.address(), rb.type, prior, c, replace ? ch->plannedPrivate : priorPrivate, diags, true);
    if (!fin) return diags;
    // Derives the action again from the new plan. A replacement whose old object is deleted looks
    // like a create at this point, so the next line gives it back its planned name before the
    // comparison.
    Action finalAction = prior.isNull() ? Action::Create : (fin->value == prior ? Action::NoOp : Action::Update);
    if (replace && finalAction == Action::Create) finalAction = ch->action;
    // An update may shrink to nothing: a value that was unknown can turn out equal to the one in
    // state. Any other switch of action means that the user would get something the plan did not
    // show.
    if (finalAction != ch->action && !(ch->action == Action::Update && finalAction == Action::NoOp)) {
      diags.addError("Provider produced inconsistent final plan",
                     "When expanding the plan for " + rb.address() + " to include new values learned so far during apply, provider " +
                         providerQuoted() + " changed the planned action from " + actionName(ch->action) + " to " +
                         actionName(finalAction) + "." + kBug);
    }
    // Compares the first plan with the final one. Values known in the first must not change, while
    // unknown ones may be filled in. Messages of this and the previous check are collected
    // together before the function returns.
    for (const auto& err : assertObjectCompatible(s.block, ch->after, fin->value)) {
      diags.addError("Provider produced inconsistent final plan",
                     "When expanding the plan for " + rb.address() + " to include new values learned so far during apply, provider " +
                         providerQuoted() + " produced an invalid new value for " + err + "." + kBug);
    }
    if (diags.hasError()) return diags;
    if (finalAction == Action::NoOp) continue;
    if (!e.applyChange(w, *ch, prior.isNull() ? Action::Create : Action::Update, prior, fin->value, c, fin->privateData, diags)) {
      return diags;
    }
    // Takes the value from state and not from the plan, so later blocks see the computed
    // attributes as the provider returned them.
    values[rb.address()] = stateValue(rb.address());
  }
  return diags;
}

// Brings state in line with the remote objects and reads the data sources, without planning
// anything. The first error ends it; entries handled before that point keep their new content.
Diagnostics Terraform::refresh(const Configuration& config) {
  Diagnostics diags;
  if (!loadSchemas(diags)) return diags;
  Walk w(*this);
  if (!configureProvider(w, config, diags)) return diags;
  Engine e{*this, options_, *schemas_, state_};
  for (auto it = state_.begin(); it != state_.end();) {
    const std::string address = it->first;
    Instance inst = it->second;
    // The two steps depend on each other: ReadResource expects an object in the current schema,
    // and the upgrade call delivers it.
    auto up = e.upgrade(w, address, inst, diags);
    if (!up) return diags;
    std::string priv;
    auto read = e.read(w, address, inst.type, *up, inst.privateData, &priv, diags);
    if (!read) return diags;
    if (read->isNull()) {
      it = state_.erase(it);
      continue;
    }
    e.storeInstance(address, inst.type, *read, priv, inst.tainted);
    ++it;
  }
  std::map<std::string, Value> values;
  // Built after the loop above, so that data sources refer to the refreshed objects and not to
  // vanished ones.
  for (const auto& [address, inst] : state_) values[address] = stateValue(address);
  auto resolver = [&](const std::string& ref, const Type& t) { return e.refValue(values, ref, t); };
  for (const auto& db : config.data) {
    std::string address = "data." + db.address();
    try {
      Value c = evalBlock(nlohmann::json::parse(db.body), schemas_->dataSources.at(db.type).block, resolver);
      auto v = e.readData(w, address, db.type, c, diags);
      if (!v) return diags;
      data_[address] = *v;
    } catch (const std::exception&) {
      // Covers malformed JSON and a type without a schema, for which at() throws. ConfigError is
      // not a std::exception, so it passes this handler and reaches the next one with its own
      // message.
      diags.addError("Invalid data source", "The data source " + address + " cannot be read.");
      return diags;
    } catch (const ConfigError& ce) {
      diags.addError(ce.summary, ce.detail);
      return diags;
    }
  }
  return diags;
}

// Checks what can be checked without the provider first: the target must be configured and must
// not be in state yet. Then it asks for the object by id, reads it in full and stores it. State
// changes in the last step alone, so an error leaves it as it was.
Diagnostics Terraform::importResource(const Configuration& config, const std::string& address, const std::string& id) {
  Diagnostics diags;
  if (!loadSchemas(diags)) return diags;
  const ResourceBlock* rb = nullptr;
  for (const auto& r : config.resources) {
    if (r.address() == address) rb = &r;
  }
  if (!rb) {
    diags.addError("Configuration for import target does not exist",
                   "The configuration for the given import " + address + " does not exist. All target instances must have an associated configuration to be imported.");
    return diags;
  }
  if (state_.contains(address)) {
    diags.addError("Resource already managed by Terraform",
                   "Terraform is already managing a remote object for " + address +
                       ". To import to this address you must first remove the existing object from the state.");
    return diags;
  }
  // Unlike plan, the import command refuses a provider configuration that is not wholly known.
  try {
    Value pc = evalBlock(nlohmann::json::parse(config.provider), schemas_->provider.block,
                         [](const std::string&, const Type& t) { return Value::Unknown(t); });
    // References evaluate to unknown here, so a provider block that contains one is refused. A
    // configuration that cannot be evaluated at all is passed over silently and reported by
    // configureProvider further down.
    if (!pc.isWhollyKnown()) {
      diags.addError("Invalid provider configuration",
                     "The configuration for provider[\"" + options_.providerSource +
                         "\"] depends on values that cannot be determined until apply.");
      return diags;
    }
  } catch (...) {
    // configureProvider reports the configuration's own errors.
  }
  Walk w(*this);
  if (!configureProvider(w, config, diags)) return diags;
  Engine e{*this, options_, *schemas_, state_};
  const Schema& s = schemas_->resources.at(rb->type);
  Type t = s.block.impliedType();
  tfplugin6::ImportResourceState::Request req;
  req.set_type_name(rb->type);
  req.set_id(id);
  *req.mutable_client_capabilities() = w.caps();
  tfplugin6::ImportResourceState::Response resp;
  if (!w.rpc("ImportResourceState", address, diags,
             [&](grpc::ClientContext* ctx) { return w.proc->provider().ImportResourceState(ctx, req, &resp); })) {
    return diags;
  }
  if (appendProviderDiags(resp.diagnostics(), diags)) return diags;
  // The target is one address with room for one object, so exactly one answer is accepted. Several
  // and none get separate messages.
  if (resp.imported_resources_size() > 1) {
    diags.addError("Multiple import states not supported", "While attempting to import with ID " + id +
                                                               ", the provider returned multiple resource instance states. This is not currently supported.");
    return diags;
  }
  if (resp.imported_resources_size() == 0) {
    diags.addError("Import returned no resources", "While attempting to import with ID " + id + ", the provider returned no instance states.");
    return diags;
  }
  const auto& imp = resp.imported_resources(0);
  // The provider names the type of what it returned, and that name is used from here on for
  // reading and storing.
  if (imp.type_name().empty()) {
    diags.addError("Invalid import", "import of " + address + " didn't set type");
    return diags;
  }
  auto v = decodeDV(imp.state(), t);
  if (!v) {
    diags.addError("Provider produced invalid object", v.error().message());
    return diags;
  }
  if (v->isNull()) {
    diags.addError("Import returned null resource", "While attempting to import with ID " + id + ", the provider returned an instance with no state.");
    return diags;
  }
  // The loop body returns, so the first write-only attribute with a value ends the import.
  for (const auto& p : nonNullWriteOnlyPaths(s.block, *v)) {
    diags.addError("Invalid resource import", "The provider returned a value for the write-only attribute \"" + address + p.toString() +
                                                  "\" during import. Write-only attributes cannot be read back from the provider." + kBug);
    return diags;
  }
  if (!v->isWhollyKnown()) {
    diags.addError("Provider produced invalid object", "Provider " + providerQuoted() + " returned an imported object for " + address +
                                                           " that contains unknown values." + kBug);
    return diags;
  }
  std::string priv;
  // An import answer often holds little more than the id. The read that follows fills in the other
  // attributes and also proves that the object exists.
  auto read = e.read(w, address, imp.type_name(), *v, imp.private_(), &priv, diags);
  if (!read) return diags;
  if (read->isNull()) {
    diags.addError("Cannot import non-existent remote object",
                   "While attempting to import an existing object to \"" + address +
                       "\", the provider detected that no object exists with the given id. Only pre-existing objects can be imported; check that the id is correct and that it is associated with the provider's configured region or endpoint, or use \"terraform apply\" to create a new remote object for this resource.");
    return diags;
  }
  // Stored as not tainted: the object existed before and was not left over from a failed create.
  e.storeInstance(address, imp.type_name(), *read, priv, false);
  return diags;
}

// Plans the deletions first and carries them out in a second process. An empty plan returns before
// that process is started.
Diagnostics Terraform::destroy(const Configuration& config) {
  Plan plan = this->plan(config, PlanOptions{.refresh = true, .destroy = true});
  Diagnostics diags = plan.diagnostics;
  if (diags.hasError() || plan.changes.empty()) return diags;
  Walk w(*this);
  if (!configureProvider(w, config, diags)) return diags;
  Engine e{*this, options_, *schemas_, state_};
  for (const auto& ch : plan.changes) {
    // Looks at the state again because the plan is a separate step; an address without an entry
    // has nothing left to delete.
    auto it = state_.find(ch.address);
    if (it == state_.end()) continue;
    Value prior = stateValue(ch.address);
    // Planned state and configuration are both null, which is how a provider recognises a delete.
    // The changes keep the backward order of the plan, and after a failure the remaining objects
    // stay in state.
    if (!e.applyChange(w, ch, Action::Delete, prior, Value::Null(prior.type()), Value::Null(prior.type()), ch.plannedPrivate, diags)) {
      return diags;
    }
  }
  return diags;
}

}  // namespace zervtest
