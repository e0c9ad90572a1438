/*
 * Converts framework values to and from MessagePack, guided by a Type that the caller supplies.
 * The encode functions run a Writer, which walks value and type together and appends to one
 * buffer; decodeMsgpack runs a Reader, which moves a single position through the input and builds
 * values bottom up. Both pass a LazyPath down the recursion so that errors can name the place.
 * Null is nil, an unknown is an extension value, and a value in a dynamic slot is wrapped with its
 * type as JSON. What Writer emits for these forms has to stay in step with what Reader accepts.
 */
#include "internal/framework/msgpack.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "cli/pkg/base/text.hpp"
#include "internal/framework/path.hpp"
#include "internal/framework/value_internal.hpp"

namespace framework {

namespace {

// Written by Writer::unknown and required by Reader::unknown for payloads longer than one byte, so
// both sides share this constant.
constexpr std::int8_t kUnknownWithRefinements = 12;

// The path of the value being read or written, built on the stack as the walk descends (no
// allocation); turned into text only for an error message.
class LazyPath {
 public:
  // The root: it has no parent and stands for no step, which is what empty() tests.
  LazyPath() = default;
  // A child keeps a pointer to its parent, and views or pointers to the key, name or element. All
  // of them must outlive it, which holds when the child is a temporary passed straight into a
  // recursive call.
  LazyPath at(std::int64_t i) const { return LazyPath(this, PathStep::Kind::Index, {}, i, nullptr); }
  LazyPath key(std::string_view k) const { return LazyPath(this, PathStep::Kind::Key, k, 0, nullptr); }
  LazyPath attribute(std::string_view n) const { return LazyPath(this, PathStep::Kind::Attribute, n, 0, nullptr); }
  LazyPath setElement(const Value& e) const { return LazyPath(this, PathStep::Kind::SetElement, {}, 0, &e); }
  bool empty() const { return parent_ == nullptr; }
  std::string toString() const {
    std::vector<const LazyPath*> chain;
    // Links run from leaf to root, so the steps are collected first and replayed in reverse. The
    // root is left out because it carries no step.
    for (const LazyPath* p = this; p && p->parent_; p = p->parent_) chain.push_back(p);
    Path out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const LazyPath& s = **it;
      switch (s.kind_) {
        case PathStep::Kind::Attribute: out = out.attribute(std::string(s.name_)); break;
        case PathStep::Kind::Key: out = out.key(std::string(s.name_)); break;
        case PathStep::Kind::Index: out = out.at(s.index_); break;
        case PathStep::Kind::SetElement: out = out.setElement(*s.elem_); break;
      }
    }
    return out.toString();
  }

 private:
  LazyPath(const LazyPath* parent, PathStep::Kind kind, std::string_view name, std::int64_t index, const Value* elem)
      : parent_(parent), kind_(kind), name_(name), index_(index), elem_(elem) {}
  const LazyPath* parent_ = nullptr;
  PathStep::Kind kind_ = PathStep::Kind::Attribute;
  std::string_view name_;
  std::int64_t index_ = 0;
  const Value* elem_ = nullptr;
};

// ----------------------------------------------------------------------------------- writing

class Writer {
 public:
  explicit Writer(bool refinements, bool numbersAsText = false)
      : refinements_(refinements), numbersAsText_(numbersAsText) {}
  std::string out;

  void byte(std::uint8_t b) { out.push_back(static_cast<char>(b)); }
  // Writes the low `bytes` bytes of v, highest first: be(0x0102, 2) gives 01 02. For a negative
  // number cast to 64 bits, the low bytes are already its two's complement form.
  void be(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void nil() { byte(0xc0); }
  void boolean(bool b) { byte(b ? 0xc3 : 0xc2); }
  // Picks the shortest form that holds v: 127 is the single byte 7f, 200 is cc c8 and 256 is cd 01
  // 00.
  void uint(std::uint64_t v) {
    if (v <= 0x7f) {
      byte(static_cast<std::uint8_t>(v));
    } else if (v <= 0xff) {
      byte(0xcc);
      be(v, 1);
    } else if (v <= 0xffff) {
      byte(0xcd);
      be(v, 2);
    } else if (v <= 0xffffffffULL) {
      byte(0xce);
      be(v, 4);
    } else {
      byte(0xcf);
      be(v, 8);
    }
  }
  // Non-negative numbers go through uint, so signed forms appear just for negatives: -1 is the
  // single byte ff, -200 is d1 ff 38.
  void integer(std::int64_t v) {
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    if (v >= -32) {
      byte(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
    } else if (v >= -128) {
      byte(0xd0);
      be(static_cast<std::uint64_t>(v), 1);
    } else if (v >= -32768) {
      byte(0xd1);
      be(static_cast<std::uint64_t>(v), 2);
    } else if (v >= -2147483648LL) {
      byte(0xd2);
      be(static_cast<std::uint64_t>(v), 4);
    } else {
      byte(0xd3);
      be(static_cast<std::uint64_t>(v), 8);
    }
  }
  void float64(double d) {
    byte(0xcb);
    be(std::bit_cast<std::uint64_t>(d), 8);
  }
  // The length picks the header: 31 bytes fit into the marker itself (bf), while 32 bytes need a
  // separate length byte (d9 20).
  void str(std::string_view s) {
    std::size_t n = s.size();
    if (n <= 31) {
      byte(static_cast<std::uint8_t>(0xa0 | n));
    } else if (n <= 0xff) {
      byte(0xd9);
      be(n, 1);
    } else if (n <= 0xffff) {
      byte(0xda);
      be(n, 2);
    } else {
      byte(0xdb);
      be(n, 4);
    }
    out.append(s);
  }
  // Binary data has no form with the length inside the marker, so even short data takes a length
  // byte. Used here for the type JSON of dynamic values.
  void bin(std::string_view s) {
    std::size_t n = s.size();
    if (n <= 0xff) {
      byte(0xc4);
      be(n, 1);
    } else if (n <= 0xffff) {
      byte(0xc5);
      be(n, 2);
    } else {
      byte(0xc6);
      be(n, 4);
    }
    out.append(s);
  }
  void arrayHeader(std::size_t n) {
    if (n <= 15) {
      byte(static_cast<std::uint8_t>(0x90 | n));
    } else if (n <= 0xffff) {
      byte(0xdc);
      be(n, 2);
    } else {
      byte(0xdd);
      be(n, 4);
    }
  }
  void mapHeader(std::size_t n) {
    if (n <= 15) {
      byte(static_cast<std::uint8_t>(0x80 | n));
    } else if (n <= 0xffff) {
      byte(0xde);
      be(n, 2);
    } else {
      byte(0xdf);
      be(n, 4);
    }
  }
  // Payloads of 1, 2, 4, 8 or 16 bytes have markers that imply the size; other sizes write it out.
  // The type byte comes after the size and before the payload, so 3 bytes of type 12 start with c7
  // 03 0c.
  void ext(std::int8_t type, std::string_view payload) {
    std::size_t n = payload.size();
    switch (n) {
      case 1: byte(0xd4); break;
      case 2: byte(0xd5); break;
      case 4: byte(0xd6); break;
      case 8: byte(0xd7); break;
      case 16: byte(0xd8); break;
      default:
        if (n <= 0xff) {
          byte(0xc7);
          be(n, 1);
        } else if (n <= 0xffff) {
          byte(0xc8);
          be(n, 2);
        } else {
          byte(0xc9);
          be(n, 4);
        }
    }
    byte(static_cast<std::uint8_t>(type));
    out.append(payload);
  }

  // A float64 reads back as its shortest decimal text, so it carries only the numbers that text gives
  // back exactly; others (2^70 = 1180591620717411303424 reads back as 1180591620717411300000) go as text.
  void number(const Decimal& n) {
    // Integers in the int64 range are tried first because they have an exact and compact form of
    // their own.
    if (auto i = n.toInt64()) return integer(*i);
    // Reader::number turns a float64 back with Decimal::fromDouble, so the same conversion is
    // tried here, and the float is used when it returns the same number.
    if (n.isExactDouble() && Decimal::fromDouble(n.toDouble()) == n) return float64(n.toDouble());
    str(n.toString());
  }

  void unknown(const Value& v) {
    const Refinements& r = v.refinements();
    // Without refinements to send, or with a Writer that must not send them, the unknown becomes
    // the bare form d4 00 00: a one-byte extension of type 0.
    if (!refinements_ || r.empty()) {
      // The explicit length is needed: built from the literal alone, the view would stop at the
      // zero byte and be empty.
      ext(0, std::string_view("\0", 1));
      return;
    }
    // The payload is built in a Writer of its own because ext has to write its size before its
    // bytes.
    Writer w(false);
    // The map header precedes the entries, so this sum must count exactly the refinements written
    // below. A new refinement needs a term here, an entry below and a case in Reader::refinements.
    std::size_t n = (r.notNull ? 1 : 0) + (r.stringPrefix ? 1 : 0) + (r.numberLower ? 1 : 0) +
                    (r.numberUpper ? 1 : 0) + (r.lengthLower ? 1 : 0) + (r.lengthUpper ? 1 : 0);
    w.mapHeader(n);
    // The entry says whether the value may be null, so notNull is written as false. Alone it gives
    // the payload 81 01 c2, and the whole unknown is c7 03 0c 81 01 c2.
    if (r.notNull) {
      w.uint(1);
      w.boolean(false);
    }
    if (r.stringPrefix) {
      w.uint(2);
      w.str(*r.stringPrefix);
    }
    // A number bound is a pair of value and inclusive flag: a lower bound of 5, inclusive, is 03
    // 92 05 c3.
    if (r.numberLower) {
      w.uint(3);
      w.arrayHeader(2);
      w.number(r.numberLower->value);
      w.boolean(r.numberLower->inclusive);
    }
    if (r.numberUpper) {
      w.uint(4);
      w.arrayHeader(2);
      w.number(r.numberUpper->value);
      w.boolean(r.numberUpper->inclusive);
    }
    if (r.lengthLower) {
      w.uint(5);
      w.integer(*r.lengthLower);
    }
    if (r.lengthUpper) {
      w.uint(6);
      w.integer(*r.lengthUpper);
    }
    ext(kUnknownWithRefinements, w.out);
  }

  // Appends v as type t demands, calling itself for nested values. On an error the buffer keeps
  // what was written so far, so callers must drop it.
  base::Error value(const Value& v, const Type& t, const LazyPath& path) {
    if (t.isDynamic()) {
      // A null or unknown that has no concrete type is written bare, since there is no type to
      // record. With a concrete type even a null is wrapped below and so keeps its type.
      if (v.type().isDynamic()) {
        if (v.isNull()) {
          nil();
          return {};
        }
        if (v.isUnknown()) {
          unknown(v);
          return {};
        }
      }
      arrayHeader(2);
      bin(v.type().toJSON());
      // The wrapper is no step in the value, so the path stays the same. From here the value's own
      // type guides the encoding.
      return value(v, v.type(), path);
    }
    // Null and unknown look the same for all types, so they are handled before the kinds are
    // compared and the asString, asNumber or elements calls are reached.
    if (v.isNull()) {
      nil();
      return {};
    }
    if (v.isUnknown()) {
      unknown(v);
      return {};
    }
    auto mismatch = [&]() {
      return base::newError((path.empty() ? std::string() : path.toString() + ": ") + t.friendlyName() +
                            " required, but have " + v.type().friendlyName());
    };
    // Compares the outer kind alone. Differences deeper down, such as a list with another element
    // type, show up when the elements are written.
    if (v.type().kind() != t.kind()) return mismatch();
    switch (t.kind()) {
      case TypeKind::String:
        str(v.asString());
        return {};
      case TypeKind::Number:
        // Text of the finite ones; infinities have none Terraform reads back.
        if (numbersAsText_ && !v.asNumber().isInfinite()) str(v.asNumber().toString());
        else number(v.asNumber());
        return {};
      case TypeKind::Bool:
        boolean(v.asBool());
        return {};
      case TypeKind::List:
      case TypeKind::Set: {
        arrayHeader(v.elements().size());
        std::int64_t i = 0;
        for (const auto& e : v.elements()) {
          // A list element is located by index; a set has no indexes, so the element itself is the
          // step.
          if (auto err = value(e, t.element(), t.isList() ? path.at(i) : path.setElement(e))) return err;
          ++i;
        }
        return {};
      }
      case TypeKind::Map:
        mapHeader(v.attributes().size());
        for (const auto& [k, e] : v.attributes()) {
          str(k);
          if (auto err = value(e, t.element(), path.key(k))) return err;
        }
        return {};
      case TypeKind::Object: {
        // Extra attributes are looked for before anything of this object is written. The loop
        // below follows the type and would otherwise drop them silently.
        for (const auto& [k, _] : v.attributes()) {
          if (!t.attribute(k)) {
            return base::newError((path.empty() ? std::string() : path.toString() + ": ") +
                                  "unsupported attribute " + base::quote(k));
          }
        }
        // The count comes from the type, not the value, because Reader insists on the full set.
        // For a type with a and b and a value that holds just a, the map has two entries and b is
        // nil.
        mapHeader(t.attributes().size());
        for (const auto& [k, at] : t.attributes()) {
          str(k);
          const Value* a = v.get(k);
          if (!a) {
            nil();
            continue;
          }
          if (auto err = value(*a, at, path.attribute(k))) return err;
        }
        return {};
      }
      case TypeKind::Tuple: {
        const auto& ts = t.tupleElements();
        // The header and the loop use the type's length, so the lengths must match before elements
        // are indexed.
        if (ts.size() != v.elements().size()) return mismatch();
        arrayHeader(ts.size());
        for (std::size_t i = 0; i < ts.size(); ++i) {
          if (auto err = value(v.elements()[i], ts[i], path.at(static_cast<std::int64_t>(i)))) return err;
        }
        return {};
      }
      case TypeKind::Dynamic:
        break;
    }
    return mismatch();
  }

 private:
  bool refinements_;
  bool numbersAsText_;
};

// ----------------------------------------------------------------------------------- reading

class Reader {
 public:
  // Keeps a view, so the input must outlive the Reader. pos_ does not pass the end of in_: code
  // that advances it checks first.
  explicit Reader(std::string_view in) : in_(in) {}

  bool atEnd() const { return pos_ >= in_.size(); }
  std::size_t pos() const { return pos_; }

  // Reads one value of type t and leaves pos_ just after it. After an error pos_ may be anywhere
  // inside the value, so reading must not go on.
  base::Result<Value> value(const Type& t, const LazyPath& path, int depth) {
    // Input decides how deep this recursion goes when types are dynamic, so the limit bounds the
    // stack. The outermost value has depth 0; depth 200 is still read and 201 is refused.
    if (depth > 200) return fail(path, "value nested too deeply");
    if (atEnd()) return fail(path, "unexpected end of data");
    std::uint8_t b = peek();
    // Nil and extension values are tested before the type is looked at, since they can stand in
    // any slot. In a dynamic slot they come without the type wrapper.
    if (b == 0xc0) {
      ++pos_;
      return Value::Null(t);
    }
    if (isExt(b)) return unknown(t, path);
    if (t.isDynamic()) return dynamic(path, depth);
    switch (t.kind()) {
      case TypeKind::String: {
        auto s = stringOrBin(path);
        if (!s) return base::fail(s.error());
        return Value::StringVal(std::move(*s));
      }
      case TypeKind::Number: {
        auto n = number(path);
        if (!n) return base::fail(n.error());
        return Value::NumberVal(std::move(*n));
      }
      case TypeKind::Bool:
        if (b == 0xc2 || b == 0xc3) {
          ++pos_;
          return Value::BoolVal(b == 0xc3);
        }
        return fail(path, "bool required");
      case TypeKind::List:
      case TypeKind::Set: {
        auto n = arrayHeader(path);
        if (!n) return base::fail(n.error());
        Value::Elements elems;
        // The header limits the count to the bytes left, but an element in memory can be far
        // larger than a byte. The cap keeps an early reservation small; longer lists grow as their
        // elements are really read.
        elems.reserve(std::min<std::size_t>(*n, 1024));
        for (std::size_t i = 0; i < *n; ++i) {
          // A set element can't be named before it is decoded, so errors inside it are reported at
          // the set.
          auto e = value(t.element(), t.isList() ? path.at(static_cast<std::int64_t>(i)) : path, depth + 1);
          if (!e) return e;
          elems.push_back(std::move(*e));
        }
        if (t.isList()) return Value::ListVal(t.element(), std::move(elems));
        return Value::SetVal(t.element(), std::move(elems));
      }
      case TypeKind::Map: {
        auto n = mapHeader(path);
        if (!n) return base::fail(n.error());
        Value::Attributes entries;
        for (std::size_t i = 0; i < *n; ++i) {
          auto k = stringOrBin(path);
          if (!k) return fail(path, "map keys must be strings");
          // The path step views the text of k, so k may be moved from only after the value has
          // been read.
          auto e = value(t.element(), path.key(*k), depth + 1);
          if (!e) return e;
          // A repeated key is an error, not an overwrite: keeping either value would lose data.
          if (entries.contains(*k)) return fail(path, "duplicate map key " + base::quote(*k));
          entries.emplace(std::move(*k), std::move(*e));
        }
        return Value::MapVal(t.element(), std::move(entries));
      }
      case TypeKind::Object: {
        auto n = mapHeader(path);
        if (!n) return base::fail(n.error());
        // Equal counts, together with the refusal of unsupported and duplicate names below, mean
        // that each attribute of the type is present exactly once.
        if (*n != t.attributes().size()) {
          return fail(path, "an object with " + std::to_string(t.attributes().size()) + " attributes is required (" +
                                std::to_string(*n) + " given)");
        }
        Value::Attributes attrs;
        for (std::size_t i = 0; i < *n; ++i) {
          auto k = stringOrBin(path);
          if (!k) return fail(path, "object attribute names must be strings");
          const Type* at = t.attribute(*k);
          if (!at) return fail(path, "unsupported attribute " + base::quote(*k));
          auto e = value(*at, path.attribute(*k), depth + 1);
          if (!e) return e;
          if (attrs.contains(*k)) return fail(path, "duplicate attribute " + base::quote(*k));
          attrs.emplace(std::move(*k), std::move(*e));
        }
        return Value::ObjectVal(t, std::move(attrs));
      }
      case TypeKind::Tuple: {
        auto n = arrayHeader(path);
        if (!n) return base::fail(n.error());
        const auto& ts = t.tupleElements();
        // Checked before the loop, which takes both the number of elements and their types from t.
        if (*n != ts.size()) {
          return fail(path, "a tuple of length " + std::to_string(ts.size()) + " is required");
        }
        Value::Elements elems;
        for (std::size_t i = 0; i < ts.size(); ++i) {
          auto e = value(ts[i], path.at(static_cast<std::int64_t>(i)), depth + 1);
          if (!e) return e;
          elems.push_back(std::move(*e));
        }
        return Value::TupleVal(std::move(elems));
      }
      case TypeKind::Dynamic:
        break;
    }
    return fail(path, "unsupported type");
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;

  static base::Result<Value> fail(const LazyPath& path, const std::string& what) {
    return base::fail(base::newError(path.empty() ? what : path.toString() + ": " + what));
  }
  // The same message as fail, but as a plain error for functions whose result is not a Value.
  static base::Error err(const LazyPath& path, const std::string& what) {
    return base::newError(path.empty() ? what : path.toString() + ": " + what);
  }

  // Has no bounds check: callers must know that a byte is left.
  std::uint8_t peek() const { return static_cast<std::uint8_t>(in_[pos_]); }
  static bool isExt(std::uint8_t b) { return (b >= 0xd4 && b <= 0xd8) || (b >= 0xc7 && b <= 0xc9); }

  // Lengths are compared as 64-bit numbers: on a 32-bit target a 32-bit length plus the byte before
  // it would wrap to a small size_t and pass the check.
  bool need(std::uint64_t n) const { return in_.size() - pos_ >= n; }
  // Advances pos_ without a check, so the caller must have tested need(bytes).
  std::uint64_t readBE(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_++]);
    return v;
  }

  // Steps over the marker byte and reads the big-endian number after it: at cd 01 00 with bytes 2
  // it returns 256. It serves both for lengths and for number payloads.
  base::Result<std::uint64_t> lengthAfter(const LazyPath& path, int bytes) {
    ++pos_;
    if (!need(static_cast<std::size_t>(bytes))) return base::fail(err(path, "unexpected end of data"));
    return readBE(bytes);
  }

  // Accepts text and binary markers alike, because type JSON is written as binary while strings
  // and keys are text.
  base::Result<std::string> stringOrBin(const LazyPath& path) {
    if (atEnd()) return base::fail(err(path, "unexpected end of data"));
    std::uint8_t b = peek();
    std::uint64_t n;
    // The low five bits of the marker are the length: a5 announces 5 bytes.
    if ((b & 0xe0) == 0xa0) {
      n = b & 0x1f;
      ++pos_;
    } else if (b == 0xd9 || b == 0xc4) {
      auto r = lengthAfter(path, 1);
      if (!r) return base::fail(r.error());
      n = *r;
    } else if (b == 0xda || b == 0xc5) {
      auto r = lengthAfter(path, 2);
      if (!r) return base::fail(r.error());
      n = *r;
    } else if (b == 0xdb || b == 0xc6) {
      auto r = lengthAfter(path, 4);
      if (!r) return base::fail(r.error());
      n = *r;
    } else {
      return base::fail(err(path, "string required"));
    }
    if (!need(n)) return base::fail(err(path, "unexpected end of data"));
    const auto len = static_cast<std::size_t>(n);  // fits: at most what is left of the input
    std::string s(in_.substr(pos_, len));
    pos_ += len;
    return s;
  }

  base::Result<Decimal> number(const LazyPath& path) {
    std::uint8_t b = peek();
    if (b <= 0x7f) {
      ++pos_;
      return Decimal::fromInt64(b);
    }
    // Read as a signed byte, these markers are the numbers themselves: e0 is -32 and ff is -1.
    if (b >= 0xe0) {
      ++pos_;
      return Decimal::fromInt64(static_cast<std::int8_t>(b));
    }
    auto sized = [&](int bytes) -> base::Result<std::uint64_t> { return lengthAfter(path, bytes); };
    switch (b) {
      case 0xcc: case 0xcd: case 0xce: case 0xcf: {
        // Consecutive markers double the width: cc has 1 byte, cd 2, ce 4 and cf 8.
        auto v = sized(1 << (b - 0xcc));
        if (!v) return base::fail(v.error());
        return Decimal::fromUint64(*v);
      }
      case 0xd0: case 0xd1: case 0xd2: case 0xd3: {
        const int bytes = 1 << (b - 0xd0);
        auto v = sized(bytes);
        if (!v) return base::fail(v.error());
        const int shift = 64 - 8 * bytes;  // sign-extends the big-endian value of `bytes` bytes
        // The left shift is done unsigned and the right shift signed, which copies the sign bit
        // down. For d0 80 the shift is 56 and the result is -128 instead of 128.
        return Decimal::fromInt64(static_cast<std::int64_t>(*v << shift) >> shift);
      }
      case 0xca: {
        auto v = sized(4);
        if (!v) return base::fail(v.error());
        float f = std::bit_cast<float>(static_cast<std::uint32_t>(*v));
        // A Decimal is built from the float below, and NaN is not accepted as a number, so it is
        // refused before the conversion.
        if (std::isnan(f)) return base::fail(err(path, "number required, but have NaN"));
        return Decimal::fromDouble(static_cast<double>(f));
      }
      case 0xcb: {
        auto v = sized(8);
        if (!v) return base::fail(v.error());
        double d = std::bit_cast<double>(*v);
        if (std::isnan(d)) return base::fail(err(path, "number required, but have NaN"));
        return Decimal::fromDouble(d);
      }
      default:
        break;
    }
    // Writer::number falls back to text for numbers that the other forms can't carry exactly.
    // Binary markers are not accepted here, although stringOrBin could read them.
    if ((b & 0xe0) == 0xa0 || b == 0xd9 || b == 0xda || b == 0xdb) {
      auto s = stringOrBin(path);
      if (!s) return base::fail(s.error());
      auto d = Decimal::parse(*s);
      if (!d) return base::fail(err(path, d.error().message()));
      return d;
    }
    return base::fail(err(path, "number required"));
  }

  base::Result<std::size_t> arrayHeader(const LazyPath& path) {
    std::uint8_t b = peek();
    std::uint64_t n;
    if ((b & 0xf0) == 0x90) {
      ++pos_;
      n = b & 0x0f;
    } else if (b == 0xdc || b == 0xdd) {
      auto r = lengthAfter(path, b == 0xdc ? 2 : 4);
      if (!r) return base::fail(r.error());
      n = *r;
    } else {
      return base::fail(err(path, "array required"));
    }
    // Every element takes at least one byte: refuse lengths the input cannot hold.
    if (n > in_.size() - pos_) return base::fail(err(path, "unexpected end of data"));
    return static_cast<std::size_t>(n);
  }

  base::Result<std::size_t> mapHeader(const LazyPath& path) {
    std::uint8_t b = peek();
    std::uint64_t n;
    if ((b & 0xf0) == 0x80) {
      ++pos_;
      n = b & 0x0f;
    } else if (b == 0xde || b == 0xdf) {
      auto r = lengthAfter(path, b == 0xde ? 2 : 4);
      if (!r) return base::fail(r.error());
      n = *r;
    } else {
      return base::fail(err(path, "map required"));
    }
    // An entry takes at least two bytes, one for the key and one for the value. With 5 bytes left,
    // a header that claims 3 entries is refused before the loop starts.
    if (n > (in_.size() - pos_) / 2) return base::fail(err(path, "unexpected end of data"));
    return static_cast<std::size_t>(n);
  }

  // Any extension value is an unknown; type 12 with a payload carries refinements.
  base::Result<Value> unknown(const Type& t, const LazyPath& path) {
    // Callers have already tested isExt, so the default branch below sees just c7, c8 and c9,
    // which have a length of 1, 2 or 4 bytes.
    std::uint8_t b = peek();
    std::uint64_t n;
    switch (b) {
      case 0xd4: n = 1; ++pos_; break;
      case 0xd5: n = 2; ++pos_; break;
      case 0xd6: n = 4; ++pos_; break;
      case 0xd7: n = 8; ++pos_; break;
      case 0xd8: n = 16; ++pos_; break;
      default: {
        auto r = lengthAfter(path, b == 0xc7 ? 1 : b == 0xc8 ? 2 : 4);
        if (!r) return base::fail(r.error());
        n = *r;
      }
    }
    // Covers the type byte as well as the payload, since both are read below.
    if (!need(1 + n)) return fail(path, "unexpected end of data");
    auto code = static_cast<std::int8_t>(in_[pos_++]);
    const auto len = static_cast<std::size_t>(n);  // fits: at most what is left of the input
    std::string_view payload = in_.substr(pos_, len);
    pos_ += len;
    // A payload of at most one byte has no room for a refinement, so it is a plain unknown
    // whatever its type code.
    if (n <= 1) return Value::Unknown(t);
    if (code != kUnknownWithRefinements) return fail(path, "unsupported msgpack extension type " + std::to_string(code));
    auto r = refinements(payload, t, path);
    if (!r) return base::fail(r.error());
    return Value::Unknown(t, std::move(*r));
  }

  // Reads the payload with a Reader of its own, so a wrong length inside it can't run into the
  // data after the extension. A bound that appears twice keeps its last value.
  static base::Result<Refinements> refinements(std::string_view payload, const Type& t, const LazyPath& path) {
    Reader r(payload);
    auto n = r.mapHeader(path);
    if (!n) return base::fail(err(path, "invalid refinements of an unknown value"));
    Refinements out;
    for (std::size_t i = 0; i < *n; ++i) {
      if (r.atEnd()) return base::fail(err(path, "invalid refinements of an unknown value"));
      auto key = r.number(path);
      // Keys are read as general numbers, so one that is not an integer in the int64 range has to
      // be refused here.
      if (!key || !key->toInt64()) return base::fail(err(path, "invalid refinements of an unknown value"));
      std::int64_t k = *key->toInt64();
      if (r.atEnd()) return base::fail(err(path, "invalid refinements of an unknown value"));
      switch (k) {
        case 1: {
          std::uint8_t b = r.peek();
          if (b != 0xc2 && b != 0xc3) return base::fail(err(path, "invalid nullness refinement"));
          ++r.pos_;
          // False means "not null" and is recorded. True adds no knowledge and leaves the
          // refinement unset.
          if (b == 0xc2) out.notNull = true;
          break;
        }
        case 2: {
          auto s = r.stringOrBin(path);
          if (!s) return base::fail(err(path, "invalid string prefix refinement"));
          // The prefix is read for all types, so that r moves on to the next key, but it is kept
          // just for strings.
          if (t.kind() == TypeKind::String) out.stringPrefix = std::move(*s);
          break;
        }
        case 3:
        case 4: {
          auto an = r.arrayHeader(path);
          // The end is tested again before number and before peek below, as both read a byte
          // without checking.
          if (!an || *an != 2 || r.atEnd()) return base::fail(err(path, "invalid number bound refinement"));
          auto num = r.number(path);
          if (!num || r.atEnd()) return base::fail(err(path, "invalid number bound refinement"));
          std::uint8_t b = r.peek();
          if (b != 0xc2 && b != 0xc3) return base::fail(err(path, "invalid number bound refinement"));
          ++r.pos_;
          NumberBound nb{std::move(*num), b == 0xc3};
          if (k == 3) {
            out.numberLower = std::move(nb);
          } else {
            out.numberUpper = std::move(nb);
          }
          break;
        }
        case 5:
        case 6: {
          auto num = r.number(path);
          if (!num || !num->toInt64()) return base::fail(err(path, "invalid length bound refinement"));
          if (k == 5) {
            out.lengthLower = *num->toInt64();
          } else {
            out.lengthUpper = *num->toInt64();
          }
          break;
        }
        default:
          // The value of an unfamiliar key still has to be consumed, or the next round would take
          // it for a key.
          if (auto e = r.skip(path, 0)) return base::fail(e);
      }
    }
    return out;
  }

  // Skips one value of any kind (unknown refinement keys).
  base::Error skip(const LazyPath& path, int depth) {
    // Counts nested arrays and maps, since skip calls itself for their contents.
    if (depth > 64) return err(path, "value nested too deeply");
    if (atEnd()) return err(path, "unexpected end of data");
    std::uint8_t b = peek();
    // These markers are complete values in one byte: small integers, nil, false and true.
    if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) {
      ++pos_;
      return {};
    }
    if ((b & 0xe0) == 0xa0 || b == 0xd9 || b == 0xda || b == 0xdb || b == 0xc4 || b == 0xc5 || b == 0xc6) {
      auto s = stringOrBin(path);
      return s ? base::Error() : s.error();
    }
    if ((b >= 0xcc && b <= 0xd3) || b == 0xca || b == 0xcb) {
      auto n = number(path);
      return n ? base::Error() : n.error();
    }
    if ((b & 0xf0) == 0x90 || b == 0xdc || b == 0xdd) {
      auto n = arrayHeader(path);
      if (!n) return n.error();
      for (std::size_t i = 0; i < *n; ++i) {
        if (auto e = skip(path, depth + 1)) return e;
      }
      return {};
    }
    if ((b & 0xf0) == 0x80 || b == 0xde || b == 0xdf) {
      auto n = mapHeader(path);
      if (!n) return n.error();
      // Keys and values are skipped alike, so a map of n entries is 2n values in a row.
      for (std::size_t i = 0; i < 2 * *n; ++i) {
        if (auto e = skip(path, depth + 1)) return e;
      }
      return {};
    }
    if (isExt(b)) {
      // The result is thrown away, so the type doesn't matter; the call is made to move pos_ past
      // the extension.
      auto u = unknown(Type::Dynamic(), path);
      return u ? base::Error() : u.error();
    }
    return err(path, "invalid msgpack data");
  }

  // A value in a dynamic slot: [type JSON, value].
  base::Result<Value> dynamic(const LazyPath& path, int depth) {
    // value() has already dealt with nil, extensions and the end of input, so a byte is left and
    // anything but an array is an error.
    auto n = arrayHeader(path);
    if (!n) return base::fail(err(path, "dynamic value must be an array of two elements"));
    if (*n != 2) return fail(path, "dynamic value must be an array of two elements");
    auto tj = stringOrBin(path);
    if (!tj) return base::fail(tj.error());
    auto t = Type::fromJSON(*tj);
    if (!t) return fail(path, "invalid type of dynamic value: " + t.error().message());
    // The embedded type may be dynamic again, so each wrapper adds a level and a long chain of
    // them reaches the depth limit.
    return value(*t, path, depth + 1);
  }
};

}  // namespace

// The input must hold exactly one value: bytes left over after it are an error, even when the
// value itself was read well.
base::Result<Value> decodeMsgpack(std::string_view bytes, const Type& type) {
  Reader r(bytes);
  auto v = r.value(type, LazyPath(), 0);
  if (!v) return v;
  if (!r.atEnd()) return base::fail(base::newError("extra data after the msgpack value"));
  return v;
}

// Writes unknowns in the bare form, so their refinements are lost. On an error the partial buffer
// goes away with the Writer.
base::Result<std::string> encodeMsgpack(const Value& v, const Type& type) {
  Writer w(false);
  if (auto err = w.value(v, type, LazyPath())) return base::fail(err);
  // A member of a local is not moved implicitly on return, so std::move avoids copying the buffer.
  return std::move(w.out);
}

// Differs from encodeMsgpack in finite numbers, which become strings even when they are small
// integers: 5 is a1 35 instead of 05. Reader::number takes both forms.
base::Result<std::string> encodeMsgpackNumbersAsText(const Value& v, const Type& type) {
  Writer w(false, true);
  if (auto err = w.value(v, type, LazyPath())) return base::fail(err);
  return std::move(w.out);
}

// Keeps what is known about unknown values, such as bounds or a string prefix. decodeMsgpack reads
// this form and the bare one.
base::Result<std::string> encodeMsgpackWithRefinements(const Value& v, const Type& type) {
  Writer w(true);
  if (auto err = w.value(v, type, LazyPath())) return base::fail(err);
  return std::move(w.out);
}

}  // namespace framework
