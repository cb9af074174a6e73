// Test support: builds zip archives in memory with libzip, so tests can make the exact packages
// they need (odd entry names, stored or deflated parts, parts generated on the fly that are far
// larger than the memory the test may use).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::zipxml::testing {

class ZipWriter {
 public:
  // Fills buf with up to n bytes of the generated part and returns how many; 0 ends it.
  using Generator = std::function<size_t(char* buf, size_t n)>;

  ZipWriter& Add(std::string name, std::string content, bool deflate = true);
  // A part whose bytes come from gen while the archive is written; deflated.
  ZipWriter& AddGenerated(std::string name, Generator gen);
  // The archive's bytes. Aborts the test program on a libzip failure.
  std::string Build() const;

 private:
  struct Part {
    std::string name;
    std::string content;
    bool deflate = true;
    Generator gen;
  };
  std::vector<Part> parts_;
};

}  // namespace tessaron::zipxml::testing
