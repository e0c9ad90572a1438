#include "cli/pkg/base/http.hpp"

namespace base::http {
namespace {

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(CurlOptions options) : options_(std::move(options)) {}
  Result<Response> roundTrip(const Context&, const Request&, ResponseSink*) override {
    return fail(newError("http transport: not implemented yet"));
  }

 private:
  CurlOptions options_;
};

}  // namespace

std::shared_ptr<Transport> newCurlTransport(CurlOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace base::http
