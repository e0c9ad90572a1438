#include "testing/fake_server.hpp"

namespace zervtest {

struct FakeServer::Impl {
  bool tls = false;
};

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

FakeServer::FakeServer() : FakeServer(false) {}
FakeServer::FakeServer(bool useTls) : impl_(std::make_unique<Impl>()) { impl_->tls = useTls; }
FakeServer::~FakeServer() = default;
std::unique_ptr<FakeServer> FakeServer::tls() { return std::unique_ptr<FakeServer>(new FakeServer(true)); }
std::string FakeServer::url() const { return impl_->tls ? "https://127.0.0.1:0" : "http://127.0.0.1:0"; }
int FakeServer::port() const { return 0; }
std::string FakeServer::caFile() const { return {}; }
void FakeServer::on(std::string, std::string, Handler) {}
void FakeServer::on(std::string, std::string, Reply) {}
void FakeServer::once(std::string, std::string, Reply) {}
void FakeServer::fallback(Handler) {}
std::vector<RecordedRequest> FakeServer::requests() const { return {}; }
std::size_t FakeServer::connectionsAccepted() const { return 0; }
void FakeServer::clear() {}
bool matchPath(std::string_view, std::string_view) { return false; }

}  // namespace zervtest
