// Test helper: saves a policy file over and over until killed. Every round writes roots that
// all carry the round's number, so a torn or mixed file shows. After the first save it writes
// one line to standard output, so the test knows the file exists before it starts killing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/desktop/localfs/localfs.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string path = argv[1];
  const int count = std::atoi(argv[2]);
  for (unsigned long round = 0;; ++round) {
    tessaron::localfs::PersistedPrefs prefs;
    prefs.Version = 1;
    prefs.UpdatedAt = "2026-03-05T14:07:09Z";
    for (int i = 0; i < count; ++i) {
      prefs.Roots.push_back("/home/ana/R&D/round-" + std::to_string(round) + "/folder-" +
                            std::to_string(i));
    }
    if (tessaron::localfs::SavePrefsAtomic(path, prefs)) return 1;
    if (round == 0) {
      std::fputs("saved\n", stdout);
      std::fflush(stdout);
    }
  }
}
