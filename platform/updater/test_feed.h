// Test support: an Ed25519 signing key, tar.gz archives built member by member, and a loopback
// HTTPS server that serves named bodies, trusted through a throw-away authority written to a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::updater::testing {

struct SigningKey {
  std::string private_raw;  // 32 bytes
  std::string public_b64;   // what the program passes
  static SigningKey Generate();
  std::string Sign(std::string_view data) const;  // Base64 of the signature
};

struct Member {
  enum Kind { kFile, kDir, kSymlink, kHardlink, kFifo } kind = kFile;
  std::string name;
  std::string data;  // file contents, or the link target
  unsigned mode = 0644;
};
std::string MakeTarGz(const std::vector<Member>& members);

class FeedServer {
 public:
  // Starts on 127.0.0.1 with a port of its own; dir receives the authority's PEM file.
  explicit FeedServer(const std::filesystem::path& dir);
  ~FeedServer();
  void Serve(const std::string& path, std::string body);
  std::string Url(const std::string& path) const;
  const std::string& ca_file() const { return ca_file_; }
  bool ok() const { return port_ > 0; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string ca_file_;
  int port_ = 0;
};

// An appcast with one item per entry.
struct FeedItem {
  uint32_t build;
  std::string version, url, signature, os = "linux", notes = "Better.";
  uint64_t length;
};
std::string MakeAppcast(const std::vector<FeedItem>& items, const std::string& link = "");

}  // namespace tessaron::updater::testing
