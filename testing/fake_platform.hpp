// One stateful fake of the platform API for end-to-end tests: a FakeServer on 127.0.0.1 whose routes keep
// the platform's records in memory, so a test sees what a user would see after a create, a change, an edit
// made outside Terraform and a delete.
//
// Records: one JSON document guarded by one (recursive) mutex. `records()[area][id]` is the API's record of
// one object, as the API answers it without the "data" envelope. Areas may keep other members of their
// own under `records()[area]` (e.g. "_next" counters); tests read and change records through `with`.
//
// Areas: every area of the API adds its routes in a file of its own, testing/fake_platform_<area>.cpp,
// that registers an installer at start-up with one namespace-scope line:
//
//   namespace { const bool registered = zervtest::registerFakeArea("projects", installProjects); }
//
// Installers run in area-name order when a FakePlatform is made. Their routes go through `route`, which
// runs the handler with the mutex held, so handlers change records freely.
//
// Scripting on top: `server().once(...)` answers one request before any area route (a fault, a 502);
// `setFeature("secrets", false)` switches an API feature off for the areas that look at it (an API that
// predates it); `server().requests()` shows what the provider sent, in arrival order.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_server.hpp"

namespace zervtest {

class FakePlatform {
 public:
  using json = nlohmann::json;
  using Route = std::function<Reply(FakePlatform&, const RecordedRequest&)>;

  FakePlatform();  // serving, with every registered area installed
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeServer& server() { return server_; }
  std::string url() const { return server_.url(); }

  // --- records (all of these lock; the mutex is recursive, so handlers may call them too)
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard g(mu_);
    return f(records_);
  }
  json record(std::string_view area, std::string_view id);       // a copy; null when absent
  void put(std::string_view area, std::string_view id, json rec);  // insert or replace
  bool erase(std::string_view area, std::string_view id);          // true when it was there
  json& area(std::string_view name);                               // the area's object; lock first!
  // A new identifier: 26 characters of Crockford base32 like the platform's ULIDs, unique per platform.
  std::string newID();

  // --- API features (absent means on)
  bool feature(std::string_view name);
  void setFeature(std::string name, bool on);

  // --- what the provider sent
  // Requests of `method` whose escaped path begins with `pathPrefix`.
  std::size_t count(std::string_view method, std::string_view pathPrefix) const;
  // How many requests came so far: a mark for `bodies` and `writes`.
  std::size_t mark() const;
  // The JSON bodies (null when empty) of the requests since `from` whose method is `method` and whose
  // path matches `pathPattern` (FakeServer's patterns), in arrival order.
  std::vector<json> bodies(std::string_view method, std::string_view pathPattern, std::size_t from = 0) const;
  // The writes (every method but GET) since `from`, as "METHOD path".
  std::vector<std::string> writes(std::size_t from = 0) const;

  // --- the API in-process: runs the standing route for METHOD and target (path, optionally "?query")
  // as if the request had come over HTTP, without recording it. For seeding records the way the API
  // makes them (`call("POST", "/api/projects", {...})`). Unmatched: 404 {"message":"no route"}.
  Reply call(std::string_view method, std::string_view target, const json& body = nullptr);
  // `call` for a 2xx answer: its "data" member (or the whole body without one); throws otherwise.
  json callData(std::string_view method, std::string_view target, const json& body = nullptr);

  // --- for area installers
  // Installs a standing route on the server; the handler runs with the mutex held. Of the routes that
  // match a request the one installed last answers, unless it answers `pass()`: then the one before it.
  void route(std::string method, std::string pathPattern, Route handler);
  // "Not mine": the route leaves the request to the routes installed before it (e.g. the project's own
  // deploy strategy leaves an environment's to the environments area).
  static Reply pass();

  // Answers in the platform's envelopes.
  static Reply data(const json& payload, int status = 200);           // {"data": payload}
  static Reply error(int status, std::string_view message);           // {"message": message}
  static Reply error(int status, std::string_view message, std::string_view code);  // with "code"
  static Reply noContent();                                           // 204, no body
  static json body(const RecordedRequest& r);                         // the request's JSON body ({} if none)
  // The path segment at `index` (0 = "api"), unescaped.
  static std::string segment(const RecordedRequest& r, std::size_t index);
  // A query parameter of the request, unescaped ("" when absent).
  static std::string query(const RecordedRequest& r, std::string_view name);

 private:
  struct StandingRoute {
    std::string method, pattern;
    std::shared_ptr<const Route> handler;
  };
  FakeServer server_;
  std::recursive_mutex mu_;
  std::vector<StandingRoute> routes_;  // in installation order
  Reply dispatch(const RecordedRequest& r);  // with the mutex held
  json records_ = json::object();
  std::map<std::string, bool, std::less<>> features_;
  unsigned long long ids_ = 0;
};

using FakeAreaInstaller = void (*)(FakePlatform&);
// Registers an area's installer under its name (start-up only). A second registration is ignored.
bool registerFakeArea(std::string name, FakeAreaInstaller installer);

}  // namespace zervtest
