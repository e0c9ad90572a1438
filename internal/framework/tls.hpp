// Certificates for the plugin's mutual TLS with the host: a fresh key pair and a self-signed
// certificate per process, as the host expects them (ECDSA P-256, SAN DNS "localhost", positive random
// serial, CA, server and client auth).
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/base/error.hpp"

namespace framework::tls {

struct Certificate {
  std::string keyPem;   // PKCS#8 private key
  std::string certPem;  // the certificate as PEM
  std::string certDer;  // the same certificate as DER bytes
};

// A new ECDSA P-256 key and a self-signed certificate for "localhost", valid from 30 s ago for 30 years.
base::Result<Certificate> generateCertificate();

// Standard base64 without '=' padding (the form the host decodes on the handshake line).
std::string base64Unpadded(std::string_view bytes);

// DER bytes of the first certificate of a PEM text; an error when there is none.
base::Result<std::string> pemToDer(std::string_view pem);

// PEM text of DER certificate bytes.
base::Result<std::string> derToPem(std::string_view der);

}  // namespace framework::tls
