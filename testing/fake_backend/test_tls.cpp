/*
 * Builds a two-certificate chain in memory with OpenSSL and turns it into PEM text. MakeTestTls
 * signs the authority with its own key and the server certificate with the authority's key;
 * ServerCredentials then hands the server pair to gRPC. Extensions are added before X509_sign,
 * because the signature covers them. The unique_ptr aliases free the OpenSSL objects on early
 * returns too.
 */
#include "testing/fake_backend/test_tls.h"

#include <grpcpp/security/server_credentials.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tessaron::testing {

namespace {

// The free function is a template argument, so the deleter holds no state and needs no constructor
// argument.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

// X509_add_ext stores a copy, so ext is freed here whether or not adding worked; -1 appends it at
// the end.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past lets a slightly slow clock still accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // Without an issuer the certificate names itself, as a root does.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  (void)issuer_key;
  return cert;
}

std::string Pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // data points into the buffer owned by bio, so the string has to copy it before bio is freed on
  // return.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string Pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, so no passphrase is needed to load it.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

std::shared_ptr<grpc::ServerCredentials> TestTls::ServerCredentials() const {
  grpc::SslServerCredentialsOptions options;
  options.pem_key_cert_pairs.push_back({server_key_pem, server_cert_pem});
  return grpc::SslServerCredentials(options);
}

core::Result<TestTls> MakeTestTls(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses) {
  Key ca_key = NewKey();
  Key server_key = NewKey();
  if (!ca_key || !server_key) return core::Error::New("test tls: key generation failed");

  Cert ca = NewCert(ca_key.get(), "Test Authority", nullptr, nullptr, 1);
  // Verifiers accept a certificate as an issuer only with CA:TRUE, and keyCertSign permits the
  // signing. X509_sign returns the signature size, so 0 means failure.
  if (!AddExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return core::Error::New("test tls: authority certificate failed");
  }

  std::string san;
  // Builds OpenSSL's comma-separated form: names a and b give "DNS:a,DNS:b". With both lists
  // empty, san stays empty and the extension is left out.
  for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  Cert server = NewCert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2);
  if ((!san.empty() && !AddExt(server.get(), ca.get(), NID_subject_alt_name, san)) ||
      !AddExt(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) {
    return core::Error::New("test tls: server certificate failed");
  }
  return TestTls{Pem(ca.get()), Pem(server.get()), Pem(server_key.get())};
}

}  // namespace tessaron::testing
