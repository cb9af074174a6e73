// The extraction helper, tessaron-extract: started by the program's extraction pool with its
// descriptors 0 and 1 on one socket, it extracts the files the pool sends until the pool closes
// the socket.
//
// Built a second time for the tests with TESSARON_EXTRACT_MISBEHAVE, where the argument
// "--misbehave-by-name" makes files whose names start with a misbehaviour act it out, and
// requests whose bytes hold a header "X-Misbehave: " followed by one.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/strings.h"
#include "frontend/desktop/extract/extract.h"
#include "frontend/desktop/extract/extract_wire.h"

#ifdef TESSARON_EXTRACT_MISBEHAVE
namespace {

namespace ex = tessaron::extract;

bool misbehave(const std::string& fileName, std::string_view bytes, int out) {
  using tessaron::core::HasPrefix;
  std::string name = fileName;
  constexpr std::string_view kHeader = "X-Misbehave: ";
  if (size_t at = bytes.find(kHeader); at != std::string_view::npos) {
    std::string_view word = bytes.substr(at + kHeader.size());
    word = word.substr(0, word.find_first_of("\r\n"));
    name = std::string(word) + "-";
  }
  if (HasPrefix(name, "crash-")) {
    std::raise(SIGSEGV);
  } else if (HasPrefix(name, "spin-")) {
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  } else if (HasPrefix(name, "hang-")) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  } else if (HasPrefix(name, "hog-")) {
    std::vector<char*> held;
    for (;;) {
      char* p = new char[16 << 20];
      std::memset(p, 1, 16 << 20);
      held.push_back(p);
    }
  } else if (HasPrefix(name, "flood-")) {
    std::string h = ex::encodeFrameHeader(ex::kExtractAnswerMagic, 0, uint64_t{1} << 40);
    (void)!::write(out, h.data(), h.size());
    return true;
  } else if (HasPrefix(name, "garbage-")) {
    std::string payload = "not a record";
    std::string h = ex::encodeFrameHeader(ex::kExtractAnswerMagic, 0, payload.size());
    h += payload;
    (void)!::write(out, h.data(), h.size());
    return true;
  } else if (HasPrefix(name, "exit-")) {
    ::_exit(3);
  }
  return false;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  tessaron::extract::ExtractionHelperHook hook;
#ifdef TESSARON_EXTRACT_MISBEHAVE
  for (const std::string& a : args) {
    if (a == "--misbehave-by-name") hook = misbehave;
  }
#endif
  return tessaron::extract::RunExtractionHelper(0, 1, args, hook);
}
