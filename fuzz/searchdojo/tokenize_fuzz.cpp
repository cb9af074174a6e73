// Arbitrary bytes, invalid UTF-8 included, through the ranker's tokenizer and then as the one
// document of an index and as the query against it. Tokens are non-empty valid UTF-8 of letters,
// digits and hyphens; query terms are longer than one byte and no stop word; the index answers
// at most the limit, with finite scores.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace searchdojo = tessaron::searchdojo;
namespace core = tessaron::core;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tokens = searchdojo::tokenize(text);
  for (const auto& t : tokens) {
    Check(!t.empty() && core::ValidUTF8(t));
    for (size_t i = 0; i < t.size();) {
      size_t len = 0;
      char32_t r = core::DecodeRune(std::string_view(t).substr(i), &len);
      Check(r == U'-' || core::IsLetterRune(r) || core::IsDigitRune(r));
      i += len;
    }
  }
  for (const auto& t : searchdojo::filterStopWords(tokens)) {
    Check(t.size() > 1 && !searchdojo::isStopWord(t));
  }
  std::vector<searchdojo::Trigram> grams;
  searchdojo::addTokenTrigrams(&grams, tokens, 3);
  for (auto g : grams) Check(core::RuneCount(searchdojo::trigramText(g)) == 3);

  searchdojo::GoldenCorpus c;
  c.RefNow = searchdojo::utcDate(2026, 6, 15, 16, 0);
  searchdojo::EvalDocument d;
  d.ID = "d";
  d.TenantID = "t";
  d.ACLScope = "org:all";
  d.Title = std::string(text.substr(0, 64));
  d.Body = std::string(text);
  d.CreatedAt = d.UpdatedAt = c.RefNow;
  c.Documents.push_back(d);
  searchdojo::SearchPolicy policy = searchdojo::DefaultPolicy();
  policy.chunk_max_tokens = 64;
  policy.chunk_overlap_tokens = 63;
  const searchdojo::searchIndex index(c, policy);
  const auto hits = index.search(text, 5, "u", "t", {}, {"org:all"});
  Check(hits.size() <= 1);
  for (const auto& h : hits) Check(std::isfinite(h.Score) && h.Score > 0);
  return 0;
}
