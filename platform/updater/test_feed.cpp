/*
 * Provides a signed update feed for tests: keys and signatures, archives built in memory, the
 * feed's XML, and an HTTPS server on the loopback address that hands them out. A test typically
 * builds an archive, signs its bytes, serves both archive and feed, and points the client at Url()
 * with the generated CA file. The server answers on its own thread, so the served bodies sit
 * behind a mutex.
 */
#include "platform/updater/test_feed.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>

#include "core/crypto.h"
#include "testing/fake_backend/test_tls.h"

namespace tessaron::updater::testing {

SigningKey SigningKey::Generate() {
  SigningKey k;
  // An Ed25519 private key is any 32 random bytes; the public key is derived from it.
  k.private_raw = core::RandomBytes(32);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(k.private_raw.data()), 32);
  unsigned char pub[32];
  size_t len = sizeof pub;
  EVP_PKEY_get_raw_public_key(pkey, pub, &len);
  EVP_PKEY_free(pkey);
  // The raw 32 bytes, without any key container, become 44 characters of base64.
  k.public_b64 = core::Base64Encode(std::string_view(reinterpret_cast<char*>(pub), len));
  return k;
}

std::string SigningKey::Sign(std::string_view data) const {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(private_raw.data()), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest must be null and the data is signed in one call.
  // The signature is 64 bytes, or 88 characters in base64.
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey);
  unsigned char sig[64];
  size_t len = sizeof sig;
  EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  return core::Base64Encode(std::string_view(reinterpret_cast<char*>(sig), len));
}

std::string MakeTarGz(const std::vector<Member>& members) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        // Returning the full length tells libarchive that the whole block was taken; a smaller
        // number would count as a short write.
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Member& m : members) {
    struct archive_entry* e = archive_entry_new();
    // Names and link targets go in unchecked, so tests can build the members that unpack() has to
    // refuse.
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.mode);
    switch (m.kind) {
      case Member::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        // The tar header comes before the data and carries its length, so the size must be set
        // before the header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        break;
      case Member::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.data.c_str());
        break;
      case Member::kHardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        // Keeps the regular file type and has no data of its own; only the link field tells it
        // from a file.
        archive_entry_set_hardlink(e, m.data.c_str());
        break;
      case Member::kFifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    archive_write_header(a, e);
    if (m.kind == Member::kFile) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing flushes the compressor and writes the end of the archive, so the string isn't complete
  // before this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

struct FeedServer::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  // Guards bodies, which the test thread fills while the server's threads look paths up.
  std::mutex mu;
  std::map<std::string, std::string> bodies;
};

FeedServer::FeedServer(const std::filesystem::path& dir) : impl_(std::make_unique<Impl>()) {
  auto tls = tessaron::testing::MakeTestTls();
  // Without certificates there is no server and no thread; the destructor checks for both.
  if (!tls.ok()) return;
  ca_file_ = (dir / "feed-ca.pem").string();
  std::ofstream(ca_file_) << tls->ca_pem;
  BIO* cb =
      BIO_new_mem_buf(tls->server_cert_pem.data(), static_cast<int>(tls->server_cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb =
      BIO_new_mem_buf(tls->server_key_pem.data(), static_cast<int>(tls->server_key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
  // The server's TLS context holds its own references to the certificate and key, so these can be
  // released.
  X509_free(cert);
  EVP_PKEY_free(key);
  Impl* impl = impl_.get();
  impl_->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(impl->mu);
    auto it = impl->bodies.find(req.path);
    if (it == impl->bodies.end()) {
      res.status = 404;
      return;
    }
    const std::string* body = &it->second;
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Called again with a growing offset until the whole body is sent,
                               // at most 1 MiB a time: 2.5 MiB goes out as 1, 1 and 0.5.
                               sink.write(body->data() + offset, std::min<size_t>(length, 1 << 20));
                               return true;
                             });
  });
  // Binding before the thread starts means the port is known once the constructor returns, so
  // Url() can be used at once.
  port_ = impl_->server->bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
}

FeedServer::~FeedServer() {
  // The thread sits in the listen loop until the server is stopped, so joining first would hang.
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FeedServer::Serve(const std::string& path, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Serving a path again replaces its body, so a test can change the feed between two checks.
  impl_->bodies[path] = std::move(body);
}

std::string FeedServer::Url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

std::string MakeAppcast(const std::vector<FeedItem>& items, const std::string& link) {
  // Texts are inserted without escaping, so notes containing "<" or "&" must arrive already
  // escaped for the XML to stay well formed.
  std::string x = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tu="urn:tessaron:updates"><channel><title>Tessaron</title>)";
  // An empty link leaves the element out altogether, giving a feed without a download page.
  if (!link.empty()) x += "<link>" + link + "</link>";
  for (const FeedItem& it : items) {
    x += "<item><title>" + it.version + "</title><tu:build>" + std::to_string(it.build) +
         "</tu:build><tu:version>" + it.version + "</tu:version><tu:os>" + it.os +
         "</tu:os><description>" + it.notes + "</description><enclosure url=\"" + it.url +
         "\" length=\"" + std::to_string(it.length) +
         "\" type=\"application/gzip\" tu:signature=\"" + it.signature + "\"/></item>";
  }
  return x + "</channel></rss>";
}

}  // namespace tessaron::updater::testing
