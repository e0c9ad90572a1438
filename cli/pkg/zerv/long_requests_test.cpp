// Requests that may rightly outlast the request time-out (an organisation package's download, a
// storage test that provisions a volume) go through the client's copy without that time-out; their
// neighbours keep it. A transport that answers at once records which copy sent each request.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/pkg/base/http.hpp"
#include "cli/pkg/zerv/client.hpp"
#include "cli/pkg/zerv/org_transfer.hpp"
#include "cli/pkg/zerv/region_registry.hpp"

namespace zerv {
namespace {

// Answers every request with 200 and an empty object; notes the URL and whether the untimed copy
// (withoutTimeout) sent it.
class RecordingTransport final : public base::http::Transport {
 public:
  struct Sent {
    std::string url;
    bool untimed;
  };
  struct Log {
    std::mutex mu;
    std::vector<Sent> sent;
  };
  RecordingTransport(std::shared_ptr<Log> log, bool untimed) : log_(std::move(log)), untimed_(untimed) {}

  base::Result<base::http::Response> roundTrip(const base::Context&, const base::http::Request& req,
                                               base::http::ResponseSink* sink) override {
    {
      std::lock_guard lock(log_->mu);
      log_->sent.push_back({req.url, untimed_});
    }
    base::http::Response head;
    head.status = 200;
    head.header.set("Content-Type", "application/json");
    const std::string body = "{}";
    if (sink && sink->onHeaders) {
      if (auto err = sink->onHeaders(head)) return base::fail(err);
    }
    if (sink && sink->onBody) {
      if (auto err = sink->onBody(body)) return base::fail(err);
    } else if (!sink) {
      head.body = body;
    }
    return head;
  }
  std::shared_ptr<Transport> withoutTimeout() const override {
    return std::make_shared<RecordingTransport>(log_, true);
  }

 private:
  std::shared_ptr<Log> log_;
  bool untimed_;
};

TEST(LongRequests, TransfersThatMayRunLongGoWithoutTheRequestTimeOut) {
  struct Case {
    const char* what;
    std::function<bool(const Client&)> call;
    const char* path;  // the URL's end
    bool untimed;
  };
  const base::Context ctx;
  auto sink = [](std::string_view) { return base::Error{}; };
  const Case cases[] = {
      {"export package download", [&](const Client& c) { return bool(DownloadOrgExport(c, ctx, "t1", sink, 0, nullptr)); },
       "/api/org-transfers/t1/download", true},
      {"resumed export package download",
       [&](const Client& c) {
         // The answer is no 206, so the download needs a restart; the request was sent all the same.
         return !DownloadOrgExport(c, ctx, "t1", sink, 7, nullptr);
       },
       "/api/org-transfers/t1/download", true},
      {"volume storage test",
       [&](const Client& c) { return bool(TestRegistryPVC(c, ctx, "KC", RegistryPVC{.StorageClass = "", .Size = "1Gi"}, "")); },
       "/api/registry-setup/test-pvc", true},
      // Their neighbours keep the time-out.
      {"transfer status", [&](const Client& c) { return bool(GetOrgTransfer(c, ctx, "t1")); }, "/api/org-transfers/t1",
       false},
      {"object storage test",
       [&](const Client& c) { return bool(TestRegistryS3(c, ctx, "KC", RegistryS3{.Bucket = "b"}, "")); },
       "/api/registry-setup/test-s3", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto log = std::make_shared<RecordingTransport::Log>();
    auto c = Client::New(Options{.APIURL = "http://127.0.0.1:1",
                                 .Token = "t",
                                 .HTTPClient = std::make_shared<RecordingTransport>(log, false),
                                 .Retries = -1});
    if (!c) {
      ADD_FAILURE() << c.error().message();
      continue;
    }
    EXPECT_TRUE(tc.call(*c));
    std::lock_guard lock(log->mu);
    EXPECT_EQ(log->sent.size(), 1u);
    for (const auto& s : log->sent) {
      EXPECT_TRUE(s.url.ends_with(tc.path)) << s.url;
      EXPECT_EQ(s.untimed, tc.untimed) << s.url;
    }
  }
}

}  // namespace
}  // namespace zerv
