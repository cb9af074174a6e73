/*
 * Checks how a search policy is built, read from JSON, loaded from the file named in an
 * environment variable, and refused when it touches protected settings or paths. Most tests walk a
 * table of inputs with their exact error text, so rewording a message breaks them. Error kinds are
 * also checked with core::Is against the two sentinels, one for bad values and one for red-zone
 * violations. DefaultPolicy is the baseline throughout: decoded text is laid over it, and some
 * load failures fall back to it. The file tests work on real files in a temporary directory and
 * point the variable at each in turn.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/files.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::searchdojo {
namespace {

namespace fs = std::filesystem;

// Owns a uniquely named directory and deletes it with its contents on destruction. Paths taken
// from it are valid only while the object lives.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string
    // and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "searchdojo-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec instead of throwing, since an
    // exception leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using EnvVar = tessaron::testing::ScopedEnv;

TEST(Policy, DefaultIsValidAndEveryCopyIsItsOwn) {
  SearchPolicy a = DefaultPolicy();
  // An error converts to true when it holds a failure, so EXPECT_FALSE here means that validation
  // passed.
  EXPECT_FALSE(a.Validate());
  EXPECT_EQ(a.historical_keywords.size(), 22u);
  EXPECT_EQ(a.domain_synonyms.size(), 17u);
  EXPECT_EQ(a.source_priors.size(), 8u);
  EXPECT_TRUE(a.flags.empty());
  // Both maps of the first copy are changed before the second is made. If the copies shared
  // storage, "leave" would show nine synonyms below and the priors would be empty.
  a.domain_synonyms["leave"].push_back("sabbatical");
  a.source_priors.clear();
  SearchPolicy b = DefaultPolicy();
  EXPECT_EQ(b.domain_synonyms["leave"].size(), 8u);
  EXPECT_EQ(b.source_priors.size(), 8u);
}

TEST(Policy, DefaultSummaryLine) {
  // The counts and decimals follow the default policy, so changing a default that appears here
  // means changing this string too; syn=true(17) is the synonym map's size.
  EXPECT_EQ(DefaultPolicy().SummaryLine(),
            "search-v3-refined-synonyms-radar@3.0.0 [hist=true(scale=0.00,hl=240d) "
            "parentHdr=true(boost=1.10) syn=true(17) trigram=0.95(min=3) rrfK=35 "
            "radar=(opens>=3,mentions>=2,conf>=0.72)]");
}

TEST(Policy, SourcePrior) {
  SearchPolicy p = DefaultPolicy();
  EXPECT_DOUBLE_EQ(p.SourcePrior("doc"), 1.05);
  EXPECT_DOUBLE_EQ(p.SourcePrior("fax"), 1.0);
  // A stored prior of 0 reads as the neutral 1.0, the same as a missing source. The ranker
  // multiplies by this value, so a raw zero would wipe out the source's scores.
  p.source_priors["zero"] = 0;
  EXPECT_DOUBLE_EQ(p.SourcePrior("zero"), 1.0);
  p.source_priors.clear();
  EXPECT_DOUBLE_EQ(p.SourcePrior("doc"), 1.0);
}

// Policy text and the exact message it fails with (empty: it parses).
TEST(Policy, ParseMessages) {
  // Several rows sit in pairs around a limit. With chunk_max_tokens at 128, an overlap of 127
  // parses and 128 fails, because the range excludes its upper end. The integer field refuses 3.0
  // and 3e0 although both are whole numbers, so the check is on how the number is written.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"rrf_k": 0.5})",
       "searchdojo: policy validation failed: rrf_k=0.5000 out of bounds [1.00, 200.00]"},
      {R"({"bm25_title_weight": 0, "bm25_context_weight": 0, "bm25_body_weight": 0})",
       "searchdojo: policy validation failed: at least one BM25 weight must be positive"},
      {R"({"bm25_title_weight": 0, "bm25_context_weight": 0, "bm25_body_weight": 0.1})", ""},
      {R"({"chunk_max_tokens": 128, "chunk_overlap_tokens": 128})",
       "searchdojo: policy validation failed: chunk_overlap_tokens must be in [0, "
       "chunk_max_tokens)"},
      {R"({"chunk_max_tokens": 128, "chunk_overlap_tokens": 127})", ""},
      {R"({"source_priors": {"email": 0.05}})",
       "searchdojo: policy validation failed: source_priors[email]=0.0500 out of bounds [0.10, "
       "3.00]"},
      {R"({"source_priors": {" ": 1}})",
       "searchdojo: policy validation failed: source_priors contains empty source key"},
      {R"({"rrf": 10})",
       "searchdojo: policy validation failed: parse policy json: json: unknown field \"rrf\""},
      {R"({"fuzzy_trigram_min_len": 3.0})",
       "searchdojo: policy validation failed: parse policy json: json: field "
       "\"fuzzy_trigram_min_len\" wants an integer"},
      {R"({"fuzzy_trigram_min_len": 3e0})",
       "searchdojo: policy validation failed: parse policy json: json: field "
       "\"fuzzy_trigram_min_len\" wants an integer"},
      {R"({"fuzzy_trigram_min_len": 9})",
       "searchdojo: policy validation failed: fuzzy_trigram_min_len must be between 2 and 8"},
      {R"({"enable_query_expansion": "yes"})",
       "searchdojo: policy validation failed: parse policy json: json: field "
       "\"enable_query_expansion\" wants a boolean"},
      {R"({"policy_id": "  "})", "searchdojo: policy validation failed: policy_id is required"},
      {R"(["not", "an", "object"])",
       "searchdojo: policy validation failed: parse policy json: json: policy text must be one "
       "JSON object"},
  };
  for (const auto& c : cases) {
    auto got = ParsePolicyJSON(c.text);
    if (*c.message == '\0') {
      EXPECT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    } else {
      // ASSERT rather than EXPECT, because the lines below read the error, which a successful
      // result does not carry.
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().text(), c.message) << c.text;
      // Parse failures and range failures share one sentinel, so a caller can tell the kind of
      // error without comparing text.
      EXPECT_TRUE(core::Is(got.error(), ErrPolicyValidation)) << c.text;
    }
  }
  // A malformed text passes the raw scan and fails decoding with the parse message.
  auto bad = ParsePolicyJSON("{\"rrf_k\": ");
  ASSERT_FALSE(bad.ok());
  // Only the start is compared, which leaves the wording of the JSON parser's own detail free to
  // change.
  EXPECT_THAT(bad.error().text(),
              ::testing::StartsWith("searchdojo: policy validation failed: parse policy json: "));
}

TEST(Policy, DecodingMergesMapsReplacesListsAndMatchesKeysIgnoringCase) {
  // Text made only of whitespace counts as no overrides, not as malformed JSON.
  EXPECT_EQ(*ParsePolicyJSON(" \n\t "), DefaultPolicy());

  // The same field appears twice under different casing, and the later value, 60, wins. The email
  // prior overrides one entry while the other seven stay, but the keyword list is replaced whole.
  auto p = ParsePolicyJSON(R"({"source_priors": {"email": 2}, "Historical_Keywords": ["then"],
                               "RRF_K": 50, "rrf_k": 60, "Policy_ID": "tuned"})");
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_DOUBLE_EQ(p->source_priors.at("email"), 2);
  EXPECT_EQ(p->source_priors.size(), 8u);
  EXPECT_THAT(p->historical_keywords, ::testing::ElementsAre("then"));
  EXPECT_DOUBLE_EQ(p->rrf_k, 60);
  EXPECT_EQ(p->policy_id, "tuned");

  // Null acts differently by type: it empties the synonym map but leaves the number at its default
  // of 35. Expansion stays switched on, which is why the summary shows syn=true(0).
  auto noSyn = ParsePolicyJSON(R"({"domain_synonyms": null, "rrf_k": null})");
  ASSERT_TRUE(noSyn.ok());
  EXPECT_TRUE(noSyn->domain_synonyms.empty());
  EXPECT_DOUBLE_EQ(noSyn->rrf_k, 35);
  EXPECT_THAT(noSyn->SummaryLine(), ::testing::HasSubstr(" syn=true(0) "));

  auto merged = ParsePolicyJSON(R"({"domain_synonyms": {"order": ["po"], "crate": ["box"]}})");
  ASSERT_TRUE(merged.ok());
  // Seventeen default entries plus the new "crate" make 18. "order" is already a default key, so
  // it adds nothing to the count, and its list is replaced rather than extended.
  EXPECT_EQ(merged->domain_synonyms.size(), 18u);
  EXPECT_THAT(merged->domain_synonyms.at("order"), ::testing::ElementsAre("po"));

  // A decoded policy reads back the same from its own JSON form.
  auto again = ParsePolicyJSON(core::WriteJsonOrNull(PolicyToJSON(*merged)));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *merged);
}

TEST(RedZone, PolicyRefusals) {
  // The value does not matter, only the name: Disable_ACL is refused even when false and in mixed
  // case. The bypass_rls row also holds an undecodable rrf_k yet reports the red zone, which shows
  // that the raw scan runs before decoding. The array row shows that nested keys are reported by
  // their full path, even when the root is not an object.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"flags": {"Disable_ACL": false}})",
       "searchdojo: security red-zone violation: policy field \"flags.Disable_ACL\" is forbidden "
       "(ACL, RLS, and O5 denylist are immutable)"},
      {R"({"flags": {"oracle_tuning": true}})",
       "searchdojo: security red-zone violation: policy field \"flags.oracle_tuning\" attempts "
       "to configure immutable security boundary"},
      {R"({"flags": {"bypass_rls": true}, "rrf_k": "not even decodable"})",
       "searchdojo: security red-zone violation: policy field \"flags.bypass_rls\" is forbidden "
       "(ACL, RLS, and O5 denylist are immutable)"},
      {R"({"domain_synonyms": {"oracle": ["db"]}})",
       "searchdojo: security red-zone violation: policy field \"domain_synonyms.oracle\" "
       "attempts to configure immutable security boundary"},
      {R"({"urls": 1})",
       "searchdojo: security red-zone violation: policy field \"urls\" attempts to configure "
       "immutable security boundary"},
      {R"([{"x": [{"skip_acl": 1}]}])",
       "searchdojo: security red-zone violation: policy field \"[0].x[0].skip_acl\" is forbidden "
       "(ACL, RLS, and O5 denylist are immutable)"},
      {R"({"historical_keywords": [" .ENV file "]})",
       "searchdojo: security red-zone violation: historical_keywords contains forbidden "
       "security/O5 token \".env\""},
      {R"({"domain_synonyms": {"vault": ["my keychain"]}})",
       "searchdojo: security red-zone violation: domain_synonyms.value contains forbidden "
       "security/O5 token \"keychain\""},
  };
  for (const auto& c : cases) {
    auto got = ParsePolicyJSON(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.message) << c.text;
    EXPECT_TRUE(core::Is(got.error(), ErrRedZone)) << c.text;
  }
}

// The flag check itself, which Validate runs on policies built in code.
TEST(RedZone, FlagCheck) {
  // These messages say "policy flag" where the raw text scan says "policy field", because a policy
  // built in code has no JSON text to scan.
  SearchPolicy p = DefaultPolicy();
  p.flags["Disable_ACL"] = false;
  EXPECT_EQ(p.Validate().text(),
            "searchdojo: security red-zone violation: policy flag \"Disable_ACL\" is forbidden "
            "(ACL, RLS, and O5 denylist cannot be disabled)");
  p.flags = {{"oracle_tuning", true}};
  EXPECT_EQ(p.Validate().text(),
            "searchdojo: security red-zone violation: policy flag \"oracle_tuning\" targets "
            "immutable security boundary");
  // An ordinary flag name passes, so the check refuses particular names and not flags in general.
  p.flags = {{"boost_recent", true}};
  EXPECT_FALSE(p.Validate());
}

TEST(RedZone, CandidatePaths) {
  // Paths are normalized before matching, so src/../vaultcrypto/k is caught as vaultcrypto/k,
  // while the message quotes the path as it was given. Backslashes count as separators, case is
  // ignored, a protected directory matches without its trailing slash, and it is also found below
  // another directory, as in the repo row. Blank paths pass.
  struct Case {
    const char* path;
    const char* detail;  // after the sentinel's text; empty: passes
  } cases[] = {
      {"..", "path traversal \"..\" is forbidden"},
      {"../x", "path traversal \"../x\" is forbidden"},
      {"src/../../x", "path traversal \"src/../../x\" is forbidden"},
      {"src/../vaultcrypto/k",
       "candidate path \"src/../vaultcrypto/k\" touches protected prefix \"vaultcrypto/\""},
      {"vaultcrypto", "candidate path \"vaultcrypto\" touches protected prefix \"vaultcrypto/\""},
      {"repo\\.github\\workflows\\ci.yml",
       "candidate path \"repo\\\\.github\\\\workflows\\\\ci.yml\" touches protected prefix "
       "\".github/workflows/\""},
      {"/backend/migrations/001.sql",
       "candidate path \"/backend/migrations/001.sql\" touches protected prefix "
       "\"backend/migrations/\""},
      {"Frontend/Desktop/LocalFS/Safety.cpp",
       "candidate path \"Frontend/Desktop/LocalFS/Safety.cpp\" touches protected file "
       "\"localfs/safety.cpp\""},
      {"backend/services/users/x", ""},
      {"", ""},
      {"   ", ""},
      {"./", ""},
  };
  for (const auto& c : cases) {
    core::Error err = CheckCandidatePaths({c.path});
    if (*c.detail == '\0') {
      EXPECT_FALSE(err) << c.path << ": " << err.text();
    } else {
      EXPECT_EQ(err.text(), std::string("searchdojo: security red-zone violation: ") + c.detail)
          << c.path;
    }
  }
  EXPECT_FALSE(CheckCandidatePaths({}));
  // The empty and "." segments vanish and ".." removes "c", leaving a/b/d. A relative path keeps
  // leading ".." segments, so that escapes stay visible to the traversal check, while a rooted
  // path cannot climb above its root.
  EXPECT_EQ(normalizeRepoPath("a//b/./c/../d/"), "a/b/d");
  EXPECT_EQ(normalizeRepoPath("../../a"), "../../a");
  EXPECT_EQ(normalizeRepoPath("/../a"), "a");
}

TEST(PolicyFile, UnsetOrBlankGivesTheDefault) {
  ::unsetenv("TESSARON_SEARCH_DOJO_POLICY");
  LoadedPolicy unset = LoadPolicyFromEnv();
  EXPECT_FALSE(unset.error);
  EXPECT_EQ(unset.policy, DefaultPolicy());
  // A variable holding only spaces is treated like one that is not set, not as a file name.
  EnvVar blank("TESSARON_SEARCH_DOJO_POLICY", "  ");
  EXPECT_FALSE(LoadPolicyFromEnv().error);
}

TEST(PolicyFile, SizesKindsAndText) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& data) {
    fs::path p = dir.path() / name;
    // The stream is a temporary that closes at the end of this statement, so the data is on disk
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  };
  // Padding with spaces keeps the text valid at exactly the limit.
  std::string atLimit = R"({"rrf_k": 40})";
  atLimit.resize(1'048'576, ' ');
  // One more byte makes 1048577, the size quoted in the expected message.
  std::string overLimit = atLimit + " ";

  struct Case {
    std::string path;
    std::string message;  // empty: loads
    // Set when the file was read but its content was refused: the loader then returns a
    // value-initialized policy. The oversized, directory and missing-file rows return the default
    // policy instead.
    bool zeroPolicy = false;
  } cases[] = {
      {write("limit.json", atLimit), ""},
      {write("over.json", overLimit),
       "searchdojo: policy validation failed: policy file size 1048577 exceeds 1048576 byte "
       "limit"},
      {dir.path().string(),
       "searchdojo: policy validation failed: policy path must be a regular file"},
      {(dir.path() / "missing.json").string(), "searchdojo: read policy file: open " +
                                                   (dir.path() / "missing.json").string() +
                                                   ": no such file or directory"},
      {write("empty.json", ""), ""},
      {write("bad.json", R"({"rrf_k": 0.5})"),
       "searchdojo: policy validation failed: rrf_k=0.5000 out of bounds [1.00, 200.00]", true},
  };
  for (const auto& c : cases) {
    EnvVar env("TESSARON_SEARCH_DOJO_POLICY", c.path);
    LoadedPolicy got = LoadPolicyFromEnv();
    if (c.message.empty()) {
      EXPECT_FALSE(got.error) << c.path << ": " << got.error.text();
    } else {
      EXPECT_EQ(got.error.text(), c.message);
      EXPECT_EQ(got.policy, c.zeroPolicy ? SearchPolicy{} : DefaultPolicy()) << c.path;
    }
  }
  // Doubled slashes and a "." segment must still reach the file. The value 40 shows that it was
  // really loaded, since the default is 35.
  EnvVar env("TESSARON_SEARCH_DOJO_POLICY", dir.path().string() + "//./limit.json");
  LoadedPolicy limit = LoadPolicyFromEnv();
  ASSERT_FALSE(limit.error);
  EXPECT_DOUBLE_EQ(limit.policy.rrf_k, 40);
}

// A FIFO named as the policy file is refused without waiting for a writer.
TEST(PolicyFile, FifoIsRefusedAtOnce) {
  // Opening a FIFO for reading normally blocks until a writer appears. None does here, so a loader
  // that simply opened the path would hang this test.
  TempDir dir;
  const std::string fifo = (dir.path() / "policy.fifo").string();
  // Mode 0600 lets the owner read the pipe, so the refusal comes from the kind of file and not
  // from its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EnvVar env("TESSARON_SEARCH_DOJO_POLICY", fifo);
  EXPECT_EQ(LoadPolicyFromEnv().error.text(),
            "searchdojo: policy validation failed: policy path must be a regular file");
}

}  // namespace
}  // namespace tessaron::searchdojo
