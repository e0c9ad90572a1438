#include "testing/fake_platform.hpp"

#include <cctype>
#include <stdexcept>

namespace zervtest {
namespace {

std::map<std::string, FakeAreaInstaller>& areaRegistry() {
  // A function-local static is built on first use, so registrations made during static
  // initialisation in other source files find it ready.
  static std::map<std::string, FakeAreaInstaller> areas;
  return areas;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast to unsigned char matters because tolower is undefined for negative char values.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the percent sign; a cut-off or non-hex escape is copied through
    // literally. "%41" gives 4 * 16 + 1 = 65, which is "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

bool registerFakeArea(std::string name, FakeAreaInstaller installer) {
  // emplace keeps the first installer when a name is registered twice. The constant true result
  // lets a registration serve as a variable's initialiser.
  areaRegistry().emplace(std::move(name), installer);
  return true;
}

FakePlatform::FakePlatform() {
  // The map is walked in name order, so routes from later names are tried before those from
  // earlier ones.
  for (const auto& [name, install] : areaRegistry()) install(*this);
}

FakePlatform::~FakePlatform() = default;

FakePlatform::json FakePlatform::record(std::string_view areaName, std::string_view id) {
  std::lock_guard g(mu_);
  auto a = records_.find(std::string(areaName));
  // A missing area or record both yield null, and looking one up does not create the area.
  if (a == records_.end()) return nullptr;
  auto r = a->find(std::string(id));
  return r == a->end() ? json() : *r;
}

void FakePlatform::put(std::string_view areaName, std::string_view id, json rec) {
  std::lock_guard g(mu_);
  area(areaName)[std::string(id)] = std::move(rec);
}

bool FakePlatform::erase(std::string_view areaName, std::string_view id) {
  std::lock_guard g(mu_);
  return area(areaName).erase(std::string(id)) > 0;
}

// Creates the area as an empty object on first use. It takes no lock, so the reference must only
// be used while mu_ is held.
FakePlatform::json& FakePlatform::area(std::string_view name) {
  json& a = records_[std::string(name)];
  if (!a.is_object()) a = json::object();
  return a;
}

std::string FakePlatform::newID() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::lock_guard g(mu_);
  unsigned long long n = ++ids_;
  std::string id = "01J0FAKE";  // a fixed head that reads as a time stamp
  std::string tail(18, '0');
  // Writes n in base 32 from the right, leaving leading zeros: 33 ends in "11". The fixed width
  // and ascending alphabet make IDs sort in creation order.
  for (std::size_t i = tail.size(); i-- > 0 && n > 0; n /= 32) tail[i] = kAlphabet[n % 32];
  return id + tail;
}

bool FakePlatform::feature(std::string_view name) {
  std::lock_guard g(mu_);
  auto it = features_.find(name);
  // A feature nobody has set counts as on, so a test only needs to switch features off.
  return it == features_.end() || it->second;
}

void FakePlatform::setFeature(std::string name, bool on) {
  std::lock_guard g(mu_);
  features_[std::move(name)] = on;
}

std::size_t FakePlatform::count(std::string_view method, std::string_view pathPrefix) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests())
    if (r.method == method && r.path.starts_with(pathPrefix)) ++n;
  return n;
}

// Take this before an action and pass it as from to bodies or writes to see only later requests.
std::size_t FakePlatform::mark() const { return server_.requests().size(); }

std::vector<FakePlatform::json> FakePlatform::bodies(std::string_view method, std::string_view pathPattern,
                                                     std::size_t from) const {
  std::vector<json> out;
  auto all = server_.requests();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].method == method && matchPath(pathPattern, all[i].path))
      out.push_back(all[i].body.empty() ? json() : json::parse(all[i].body, nullptr, false));
  return out;
}

std::vector<std::string> FakePlatform::writes(std::size_t from) const {
  std::vector<std::string> out;
  auto all = server_.requests();
  for (std::size_t i = from; i < all.size(); ++i)
    if (all[i].method != "GET") out.push_back(all[i].method + " " + all[i].path);
  return out;
}

void FakePlatform::route(std::string method, std::string pathPattern, Route handler) {
  auto h = std::make_shared<const Route>(std::move(handler));
  {
    std::lock_guard g(mu_);
    // Copies the method and pattern, since both are moved into server_.on below.
    routes_.push_back({method, pathPattern, h});
  }
  server_.on(std::move(method), std::move(pathPattern), [this](const RecordedRequest& r) {
    std::lock_guard g(mu_);
    return dispatch(r);
  });
}

Reply FakePlatform::pass() {
  Reply r;
  // -1 is a marker that dispatch recognises as "try the next older route"; it is not meant to be
  // sent.
  r.status = -1;
  return r;
}

Reply FakePlatform::dispatch(const RecordedRequest& r) {
  // Newest first, so a test can override an installed route by adding another for the same path,
  // and return pass() to fall back to the older one.
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (it->method != r.method || !matchPath(it->pattern, r.path)) continue;
    Reply reply = (*it->handler)(*this, r);
    if (reply.status != -1) return reply;
  }
  return error(404, "no route");
}

// Skips server_, so these requests do not show up in count, bodies or writes. A target of "/a?x=1"
// splits into path "/a" and query "x=1"; a null body sends neither body nor content type.
Reply FakePlatform::call(std::string_view method, std::string_view target, const json& body) {
  RecordedRequest r;
  r.method = std::string(method);
  r.target = std::string(target);
  auto q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  if (!body.is_null()) {
    r.body = body.dump();
    r.header.set("Content-Type", "application/json");
  }
  std::lock_guard g(mu_);
  return dispatch(r);
}

FakePlatform::json FakePlatform::callData(std::string_view method, std::string_view target, const json& body) {
  Reply r = call(method, target, body);
  if (r.status < 200 || r.status > 299)
    throw std::runtime_error(std::string(method) + " " + std::string(target) + ": " + std::to_string(r.status) +
                             " " + r.body);
  if (r.body.empty()) return nullptr;
  json j = json::parse(r.body, nullptr, false);
  // Unwraps the envelope that data() builds; a reply without a "data" key comes back whole.
  if (j.is_object() && j.contains("data")) return j["data"];
  return j;
}

Reply FakePlatform::data(const json& payload, int status) { return Reply::json(status, json{{"data", payload}}.dump()); }

Reply FakePlatform::error(int status, std::string_view message) {
  return Reply::json(status, json{{"message", message}}.dump());
}

Reply FakePlatform::error(int status, std::string_view message, std::string_view code) {
  return Reply::json(status, json{{"message", message}, {"code", code}}.dump());
}

Reply FakePlatform::noContent() {
  Reply r;
  r.status = 204;
  return r;
}

FakePlatform::json FakePlatform::body(const RecordedRequest& r) {
  if (r.body.empty()) return json::object();
  json j = json::parse(r.body, nullptr, false);
  // Malformed input is treated like an empty body, but valid JSON that is not an object, such as
  // an array, is returned as it is.
  return j.is_discarded() ? json::object() : j;
}

std::string FakePlatform::segment(const RecordedRequest& r, std::size_t index) {
  std::string_view p = r.path;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  for (std::size_t i = 0; i < index; ++i) {
    auto slash = p.find('/');
    if (slash == std::string_view::npos) return "";
    p.remove_prefix(slash + 1);
  }
  // Unescaping after the split keeps an encoded slash inside its segment. For "/v1/a%2Fb", index 1
  // gives "a/b" and index 2 gives an empty string.
  return unescape(p.substr(0, p.find('/')));
}

std::string FakePlatform::query(const RecordedRequest& r, std::string_view name) {
  std::string_view q = r.query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    if (unescape(pair.substr(0, eq)) == name) {
      if (eq == std::string_view::npos) return "";
      std::string v(pair.substr(eq + 1));
      for (char& c : v)
        if (c == '+') c = ' ';
      return unescape(v);
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  // An absent name looks the same as one with no value, and when a name repeats the first one
  // wins.
  return "";
}

}  // namespace zervtest
