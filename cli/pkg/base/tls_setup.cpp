#include "cli/pkg/base/tls_setup.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <mutex>
#include <tuple>

namespace base::http {
namespace {

// The trusted certificates of one set of locations, loaded once for the process and shared by every
// connection that trusts them: loading a distribution's bundle (some 150 certificates) costs tens of
// milliseconds and a few hundred kilobytes, too much to pay per connection or per handle.
class SharedStore {
 public:
  SharedStore(trust::Locations system, std::string extra) : system_(std::move(system)), extra_(std::move(extra)) {}

  // The store, loaded on first use; nullptr when a bundle file cannot be read (tried again next time).
  X509_STORE* get() {
    std::lock_guard lock(mu_);
    if (store_ == nullptr) store_ = load();
    return store_;
  }

 private:
  X509_STORE* load() const {
    X509_STORE* s = X509_STORE_new();
    if (s == nullptr) return nullptr;
    bool ok = true;
    if (!system_.file.empty()) ok = X509_STORE_load_file(s, system_.file.c_str()) == 1;
    // A folder of hashed certificates is read lazily, one issuer at a time; a missing one holds none.
    if (ok && !system_.dir.empty()) ok = X509_STORE_load_path(s, system_.dir.c_str()) == 1;
    if (ok && !extra_.empty()) ok = X509_STORE_load_file(s, extra_.c_str()) == 1;
    if (!ok) {
      ERR_clear_error();
      X509_STORE_free(s);
      return nullptr;
    }
    // An intermediate in the trusted set is an anchor of its own, and trusted certificates are
    // preferred to what the peer sends, as libcurl sets up its own stores.
    X509_STORE_set_flags(s, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return s;
  }

  const trust::Locations system_;
  const std::string extra_;
  std::mutex mu_;
  X509_STORE* store_ = nullptr;  // guarded by mu_; kept for the life of the process
};

// One store per distinct set of locations, never freed: curl keeps the pointer given to the handle.
// The table itself is never destroyed either, so that neither the exit's destructors nor a thread
// still connecting during the exit find it gone (and the stores stay reachable to the very end).
SharedStore* storeFor(const trust::Locations& system, const std::string& extra) {
  struct Table {
    std::mutex mu;
    std::map<std::tuple<std::string, std::string, std::string>, SharedStore> stores;
  };
  static Table* const table = new Table;
  std::lock_guard lock(table->mu);
  auto [it, added] = table->stores.try_emplace({system.file, system.dir, extra}, system, extra);
  (void)added;
  return &it->second;
}

// Runs for each new TLS connection, before the handshake: the context gets the shared store in
// place of the empty one curl made.
CURLcode installStore(CURL*, void* sslctx, void* parm) {
  X509_STORE* store = static_cast<SharedStore*>(parm)->get();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), store);
  return CURLE_OK;
}

const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

void applyTLS(CURL* h, const std::string& extraCAFile) { applyTLS(h, trust::system(), extraCAFile); }

void applyTLS(CURL* h, const trust::Locations& trusted, const std::string& extraCAFile) {
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &installStore) == CURLE_OK) {
    // curl loads nothing itself; the callback brings every trusted certificate. curl's own store
    // cache is off: it keys stores by the CA file only (none here), so on a handle or multi handle
    // used with other locations it would hand back a store of the former ones. (curl still sets its
    // verification flags on the store after the callback; they are the ones the store already has.)
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, storeFor(trusted, extraCAFile));
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    return;
  }
  // A TLS library without the context hook: curl loads the locations; an extra bundle then takes
  // the bundle file's place and the folder stays.
  curl_easy_setopt(h, CURLOPT_CAINFO, orNull(extraCAFile.empty() ? trusted.file : extraCAFile));
  curl_easy_setopt(h, CURLOPT_CAPATH, orNull(trusted.dir));
}

}  // namespace base::http
