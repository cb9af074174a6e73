// Must not compile under the thread-safety preset: a guarded field read without its lock. The
// preset's configure step checks that it fails, so annotations that silently do nothing (a macro
// gone wrong) cannot pass for a clean analysis.
#include "core/mutex.h"

struct Probe {
  tessaron::core::Mutex mu;
  int value TESSARON_GUARDED_BY(mu) = 0;
};

int main() {
  Probe p;
  return p.value;
}
