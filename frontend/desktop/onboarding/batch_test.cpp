#include "frontend/desktop/onboarding/batch.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/time.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::onboarding {
namespace {

namespace fs = std::filesystem;
using browserconnector::SiteSyncStatus;

core::Time at(std::string_view text) { return *core::ParseRFC3339(text); }

// No meetings and an unset download time; one e-mail with every omission, one with none; a chat
// without its address or mention.
SiteSyncBatch mailBatch() {
  SiteSyncBatch b;
  b.SchemaVersion = std::string(kSiteSyncSchemaVersion);
  b.BatchID = "0b9c6a0e-3f1d-4c2a-9e8b-7a6d5c4b3a21";
  b.SiteID = "gmail";
  b.Provider = "gmail";
  b.Origin = "https://mail.google.com";
  localengine::EmailSignal bare;
  bare.Provider = "gmail";
  bare.Subject = "Q3 plan";
  bare.Sender = "Ana <ana@acme.io>";
  bare.Snippet = "Can we meet?";
  bare.ReceivedAt = at("2026-12-16T14:06:05.120Z");
  localengine::EmailSignal full;
  full.Provider = "gmail";
  full.Subject = "Re: Q3 plan";
  full.Sender = "me@acme.io";
  full.Recipients = {"ana@acme.io"};
  full.Snippet = "Yes";
  full.SentBody = "Yes, Friday.";
  full.ReceivedAt = at("2026-12-16T15:00:00Z");
  full.OriginURL = "https://mail.google.com/#sent/1";
  full.HasDeadline = true;
  full.IsUnreplied = true;
  full.IsSent = true;
  localengine::ChatSignal chat;
  chat.Provider = "gmail";
  chat.Channel = "ops";
  chat.Sender = "Cy";
  chat.Text = "done";
  chat.SentAt = at("2026-12-16T14:06:05Z");
  b.Emails = {bare, full};
  b.Chats = {chat};
  return b;
}

// Meetings alone: one without participants, address or action items, one with them.
SiteSyncBatch meetingBatch() {
  SiteSyncBatch b;
  b.SchemaVersion = std::string(kSiteSyncSchemaVersion);
  b.BatchID = "7d1e2f3a-4b5c-4d6e-8f70-812233445566";
  b.SiteID = "fireflies";
  b.Provider = "fireflies";
  b.Origin = "https://app.fireflies.ai";
  b.DownloadedAt = at("2026-12-16T14:06:05.500Z");
  b.PagesScanned = 3;
  localengine::MeetingSignal bare;
  bare.Provider = "fireflies";
  bare.Title = "Standup";
  bare.Transcript = "We ship Friday.";
  bare.RecordedAt = at("2026-01-02T03:04:05.123456789Z");
  localengine::MeetingSignal full = bare;
  full.Title = "Review";
  full.Participants = {"Ana", "Bo"};
  full.OriginURL = "https://app.fireflies.ai/view/1";
  full.ActionItems = {"Send notes"};
  b.Meetings = {bare, full};
  return b;
}

constexpr std::string_view kMailFile = R"({
  "schema_version": "onboarding.sync.v1",
  "batch_id": "0b9c6a0e-3f1d-4c2a-9e8b-7a6d5c4b3a21",
  "site_id": "gmail",
  "provider": "gmail",
  "origin": "https://mail.google.com",
  "downloaded_at": "0001-01-01T00:00:00Z",
  "pages_scanned": 0,
  "emails": [
    {
      "provider": "gmail",
      "subject": "Q3 plan",
      "sender": "Ana \u003cana@acme.io\u003e",
      "snippet": "Can we meet?",
      "received_at": "2026-12-16T14:06:05.12Z"
    },
    {
      "provider": "gmail",
      "subject": "Re: Q3 plan",
      "sender": "me@acme.io",
      "recipients": [
        "ana@acme.io"
      ],
      "snippet": "Yes",
      "sent_body": "Yes, Friday.",
      "received_at": "2026-12-16T15:00:00Z",
      "origin_url": "https://mail.google.com/#sent/1",
      "has_deadline": true,
      "is_unreplied": true,
      "is_sent": true
    }
  ],
  "chats": [
    {
      "provider": "gmail",
      "channel": "ops",
      "sender": "Cy",
      "text": "done",
      "sent_at": "2026-12-16T14:06:05Z"
    }
  ]
})";

constexpr std::string_view kMailUpload =
    R"({"schema_version":"onboarding.sync.v1","batch_id":"0b9c6a0e-3f1d-4c2a-9e8b-7a6d5c4b3a21",)"
    R"("site_id":"gmail","provider":"gmail","origin":"https://mail.google.com",)"
    R"("downloaded_at":"0001-01-01T00:00:00Z","pages_scanned":0,"emails":[)"
    R"({"provider":"gmail","subject":"Q3 plan","sender":"Ana \u003cana@acme.io\u003e",)"
    R"("snippet":"Can we meet?","received_at":"2026-12-16T14:06:05.12Z"},)"
    R"({"provider":"gmail","subject":"Re: Q3 plan","sender":"me@acme.io",)"
    R"("recipients":["ana@acme.io"],"snippet":"Yes","sent_body":"Yes, Friday.",)"
    R"("received_at":"2026-12-16T15:00:00Z","origin_url":"https://mail.google.com/#sent/1",)"
    R"("has_deadline":true,"is_unreplied":true,"is_sent":true}],)"
    R"("chats":[{"provider":"gmail","channel":"ops","sender":"Cy","text":"done",)"
    R"("sent_at":"2026-12-16T14:06:05Z"}]})";

constexpr std::string_view kMeetingFile = R"({
  "schema_version": "onboarding.sync.v1",
  "batch_id": "7d1e2f3a-4b5c-4d6e-8f70-812233445566",
  "site_id": "fireflies",
  "provider": "fireflies",
  "origin": "https://app.fireflies.ai",
  "downloaded_at": "2026-12-16T14:06:05.5Z",
  "pages_scanned": 3,
  "meetings": [
    {
      "provider": "fireflies",
      "title": "Standup",
      "transcript": "We ship Friday.",
      "recorded_at": "2026-01-02T03:04:05.123456789Z"
    },
    {
      "provider": "fireflies",
      "title": "Review",
      "participants": [
        "Ana",
        "Bo"
      ],
      "transcript": "We ship Friday.",
      "recorded_at": "2026-01-02T03:04:05.123456789Z",
      "origin_url": "https://app.fireflies.ai/view/1",
      "action_items": [
        "Send notes"
      ]
    }
  ]
})";

constexpr std::string_view kMeetingUpload =
    R"({"schema_version":"onboarding.sync.v1","batch_id":"7d1e2f3a-4b5c-4d6e-8f70-812233445566",)"
    R"("site_id":"fireflies","provider":"fireflies","origin":"https://app.fireflies.ai",)"
    R"("downloaded_at":"2026-12-16T14:06:05.5Z","pages_scanned":3,"meetings":[)"
    R"({"provider":"fireflies","title":"Standup","transcript":"We ship Friday.",)"
    R"("recorded_at":"2026-01-02T03:04:05.123456789Z"},)"
    R"({"provider":"fireflies","title":"Review","participants":["Ana","Bo"],)"
    R"("transcript":"We ship Friday.","recorded_at":"2026-01-02T03:04:05.123456789Z",)"
    R"("origin_url":"https://app.fireflies.ai/view/1","action_items":["Send notes"]}]})";

std::vector<std::string> tempFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind(".sync-", 0) == 0 && name.size() > 10 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      out.push_back(name);
    }
  }
  return out;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A settings change that is undone when the test ends.
struct ScopedSettings {
  explicit ScopedSettings(Settings s) { setSettings(std::move(s)); }
  ~ScopedSettings() { setSettings(Settings{}); }
};

// ---- Saving (first, while the test program has one thread, since one case forks) ----

TEST(SiteSyncBatchSave, WriterKilledMidSaveLeavesNoFileAndTheNextSaveSucceeds) {
  testing::TempHome home;
  fs::path dir = home.cache() / "sync";
  SiteSyncBatch batch = meetingBatch();
  batch.Meetings[0].Transcript = std::string(64 * 1024, 'x');
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Past 4 KiB the write raises SIGXFSZ, which this writer turns into its own SIGKILL, so it
    // dies with its temporary file half written and the rename not yet done.
    struct sigaction sa {};
    sa.sa_handler = [](int) { ::raise(SIGKILL); };
    ::sigaction(SIGXFSZ, &sa, nullptr);
    struct rlimit lim {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    (void)saveSiteSyncBatchAtomic(dir, batch);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  fs::path final = dir / siteSyncBatchFileName(batch);
  EXPECT_FALSE(fs::exists(final));
  EXPECT_EQ(tempFiles(dir).size(), 1u);

  auto path = saveSiteSyncBatchAtomic(dir, batch);
  ASSERT_TRUE(path.ok()) << path.error().text();
  EXPECT_EQ(*path, final.string());
  EXPECT_EQ(*core::ReadFile(final), *encodeSiteSyncBatchFile(batch));
}

TEST(SiteSyncBatchSave, WritesAPrivateFileNamedAfterSiteAndBatch) {
  testing::TempHome home;
  fs::path dir = home.cache() / "a" / "onboarding-sync";
  SiteSyncBatch batch = mailBatch();
  batch.SiteID = "Mail Google";
  auto path = saveSiteSyncBatchAtomic(dir, batch);
  ASSERT_TRUE(path.ok()) << path.error().text();
  EXPECT_EQ(*path, (dir / "Mail_Google-0b9c6a0e-3f1d-4c2a-9e8b-7a6d5c4b3a21.json").string());
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir.parent_path()), 0700u);
  EXPECT_EQ(modeOf(*path), 0600u);
  EXPECT_EQ(*core::ReadFile(*path), *encodeSiteSyncBatchFile(batch));
  EXPECT_TRUE(tempFiles(dir).empty());
}

TEST(SiteSyncBatchSave, AFailedSaveLeavesNoTemporaryFile) {
  testing::TempHome home;
  fs::path dir = home.cache() / "sync";
  SiteSyncBatch batch = mailBatch();
  // A folder in the final file's place makes the rename fail after the write.
  fs::create_directories(dir / siteSyncBatchFileName(batch) / "inside");
  EXPECT_FALSE(saveSiteSyncBatchAtomic(dir, batch).ok());
  EXPECT_TRUE(tempFiles(dir).empty());
  // A file in the folder's place fails the save before anything is written.
  std::ofstream(home.cache() / "plain") << "x";
  EXPECT_FALSE(saveSiteSyncBatchAtomic(home.cache() / "plain", batch).ok());
}

// ---- Encodings ----

TEST(SiteSyncBatchEncoding, GoldenFileAndUploadBytes) {
  struct Case {
    SiteSyncBatch batch;
    std::string_view file;
    std::string_view upload;
  };
  for (const Case& c : {Case{mailBatch(), kMailFile, kMailUpload},
                        Case{meetingBatch(), kMeetingFile, kMeetingUpload}}) {
    EXPECT_EQ(*encodeSiteSyncBatchFile(c.batch), c.file);
    EXPECT_EQ(*encodeSiteSyncBatchUpload(c.batch), c.upload);
    // Either form reads back to the same batch.
    for (std::string_view text : {c.file, c.upload}) {
      auto back = decodeSiteSyncBatch(text);
      ASSERT_TRUE(back.ok()) << back.error().text();
      EXPECT_EQ(*encodeSiteSyncBatchUpload(*back), c.upload);
    }
  }
}

TEST(SiteSyncBatchEncoding, SiteIDs) {
  EXPECT_EQ(siteIDForOrigin("Gmail", "mail.google.com"), "gmail");
  EXPECT_EQ(siteIDForOrigin("  ", "App.Fireflies.AI"), "app_fireflies_ai");
  EXPECT_EQ(siteIDForOrigin("", ""), "site");
}

TEST(SiteSyncBatchStorage, FolderUnderTheCacheOrTheSetting) {
  testing::TempHome home;
  EXPECT_EQ(*onboardingSyncDir(), home.cache() / "Tessaron" / "onboarding-sync");
  Settings s;
  s.cacheDir = "  /srv/cache  ";
  ScopedSettings scoped(s);
  EXPECT_EQ(*onboardingSyncDir(), fs::path("/srv/cache/Tessaron/onboarding-sync"));
  EXPECT_FALSE(fs::exists("/srv/cache/Tessaron"));
}

// ---- Indexing ----

TEST(SiteSyncBatchIndex, HandsTheSignalsOverWithTheProviderAsConnectedTool) {
  struct Call {
    std::string provider, origin;
    localengine::BrowserSignals signals;
  };
  std::vector<Call> calls;
  BatchDeps deps;
  deps.indexSignals = [&](const core::Context&, std::string_view provider, std::string_view origin,
                          const localengine::BrowserSignals& s) {
    calls.push_back({std::string(provider), std::string(origin), s});
    return int64_t{3};
  };
  SiteSyncBatch batch = mailBatch();
  batch.Provider = " gmail ";
  indexSiteSyncBatchIntoLocalSearch(core::Context::Background(), deps, batch);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].origin, "https://mail.google.com");
  EXPECT_EQ(calls[0].signals.ConnectedTools, std::vector<std::string>{"gmail"});
  EXPECT_EQ(calls[0].signals.Emails.size(), 2u);
  EXPECT_EQ(calls[0].signals.Chats.size(), 1u);
  EXPECT_TRUE(calls[0].signals.Meetings.empty());

  batch.Provider = "";
  indexSiteSyncBatchIntoLocalSearch(core::Context::Background(), deps, batch);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].signals.ConnectedTools.empty());
}

// ---- Addresses ----

TEST(OnboardingAddresses, NormalizeHTTPBaseURL) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : {
           Case{"localhost:8080", "http://localhost:8080"},
           Case{"127.0.0.1", "http://127.0.0.1"},
           Case{"127.0.0.1:9", "http://127.0.0.1:9"},
           Case{"api.example.com:443", "https://api.example.com:443"},
           Case{"https://api.example.com:8443/v1/x/?q=1#f", "https://api.example.com:8443"},
           Case{"https://api.example.com/", "https://api.example.com"},
           Case{" http://10.1.2.3:80/path ", "http://10.1.2.3:80"},
           Case{"http://[::1]:7/", "http://[::1]:7"},
           Case{"   ", ""},
           Case{"exa mple.com", ""},
           Case{"https://", ""},
       }) {
    EXPECT_EQ(normalizeHTTPBaseURL(c.in), c.want) << c.in;
  }
}

TEST(OnboardingAddresses, ResolveBase) {
  testing::TempHome home;
  struct Case {
    std::optional<std::string> http, api;
    std::string target, want;
  };
  for (const Case& c : {
           Case{"localhost:5000", "api.example.com:443", "", "http://localhost:5000"},
           Case{"exa mple.com", "api.example.com:443", "", ""},
           Case{"", "api.example.com:443", "", "https://api.example.com:443"},
           Case{std::nullopt, "127.0.0.1:50051", "", "http://127.0.0.1:50051"},
       }) {
    home.Set("TESSARON_API_HTTP_ADDR", c.http.value_or(""));
    home.Set("TESSARON_API_ADDR", c.api.value_or(""));
    BatchDeps deps;
    deps.backendTarget = [&] { return c.target; };
    EXPECT_EQ(resolveOnboardingHTTPBase(deps), c.want) << c.http.value_or("-");
  }
}

TEST(OnboardingAddresses, TokenGoesOnlyOverTLSOrToLoopback) {
  for (std::string_view base : {"https://api.example.com", "http://127.0.0.1:9", "http://[::1]:7",
                                "http://localhost", "http://LOCALHOST:80"}) {
    EXPECT_TRUE(tokenSafeBase(base)) << base;
  }
  for (std::string_view base : {"http://api.example.com", "http://127.0.0.2:9",
                                "http://localhost.example.com", "http://10.0.0.1", ""}) {
    EXPECT_FALSE(tokenSafeBase(base)) << base;
  }
}

// ---- Upload ----

class FakeBackend {
 public:
  FakeBackend() {
    server_.Post(std::string(kSiteBatchesPath),
                 [this](const httplib::Request& req, httplib::Response& res) {
                   {
                     std::lock_guard<std::mutex> lock(mu_);
                     seen_.push_back(req);
                   }
                   while (stall) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                   res.status = status;
                   res.set_content(std::string(20000, 'a'), "text/plain");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 2000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~FakeBackend() {
    stall = false;
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<httplib::Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  std::atomic<int> status{201};
  std::atomic<bool> stall{false};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<httplib::Request> seen_;
};

struct Recorded {
  std::vector<std::pair<std::string, SiteSyncStatus>> records;
  BatchDeps deps(bool signedIn) {
    BatchDeps d;
    d.signedIn = [signedIn] { return signedIn; };
    d.token = [](const core::Context&) -> core::Result<std::string> {
      return std::string("tok-1");
    };
    d.updateAndEmit = [this](std::string_view key, const SiteSyncStatus& r) {
      records.emplace_back(std::string(key), r);
    };
    return d;
  }
};

TEST(SiteSyncBatchUpload, ModesByAnswer) {
  testing::TempHome home;
  FakeBackend backend;
  struct Case {
    int status;
    bool stall;
    bool uploaded;
    std::string_view mode;
  };
  for (const Case& c :
       {Case{201, false, true, "backend"}, Case{409, false, false, "queued_local"},
        Case{500, false, false, "queued_local"}, Case{201, true, false, "queued_local"}}) {
    backend.status = c.status;
    backend.stall = c.stall;
    Settings s;
    s.httpBase = backend.base() + "/";
    s.uploadLimit = std::chrono::milliseconds(300);
    ScopedSettings scoped(s);
    Recorded rec;
    SiteSyncStatus record;
    record.Stage = "saved";
    UploadResult got =
        uploadSiteSyncBatch(core::Context::Background(), rec.deps(true), "https://mail.google.com",
                            &record, "Gmail", mailBatch());
    backend.stall = false;
    EXPECT_EQ(got.uploaded, c.uploaded) << c.status;
    EXPECT_EQ(got.mode, c.mode) << c.status;
    EXPECT_EQ(record.Stage, "uploading");
    EXPECT_EQ(record.Detail, "Uploading 3 Gmail items for analysis…");
    ASSERT_EQ(rec.records.size(), 1u);
    EXPECT_EQ(rec.records[0].first, "https://mail.google.com");
    EXPECT_EQ(rec.records[0].second.Stage, "uploading");
  }
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const httplib::Request& req : requests) {
    EXPECT_EQ(req.path, kSiteBatchesPath);
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer tok-1");
    EXPECT_EQ(req.get_header_value("X-Idempotency-Key"), "0b9c6a0e-3f1d-4c2a-9e8b-7a6d5c4b3a21");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(req.body, kMailUpload);
  }
}

TEST(SiteSyncBatchUpload, PostsOverPlainHTTPToALoopbackAddressWithoutScheme) {
  testing::TempHome home;
  FakeBackend backend;
  home.Set("TESSARON_API_HTTP_ADDR", "localhost:" + std::to_string(backend.port()));
  Recorded rec;
  SiteSyncStatus record;
  SiteSyncBatch batch = meetingBatch();
  UploadResult got =
      uploadSiteSyncBatch(core::Context::Background(), rec.deps(true), "k", &record, " ", batch);
  EXPECT_TRUE(got.uploaded);
  EXPECT_EQ(got.mode, "backend");
  // A blank display name gives way to the site id.
  EXPECT_EQ(record.Detail, "Uploading 2 fireflies items for analysis…");
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests()[0].body, kMeetingUpload);
}

TEST(SiteSyncBatchUpload, NothingIsSentWithoutASessionOrOverClearTextToAnotherHost) {
  testing::TempHome home;
  FakeBackend backend;
  int sent = 0;
  HTTPClient counting = [&](const core::Context&, const HTTPRequest&) -> core::Result<HTTPAnswer> {
    ++sent;
    return HTTPAnswer{201, ""};
  };
  struct Case {
    std::string name;
    bool signedIn;
    std::string base, httpAddr;
  };
  for (const Case& c : {
           Case{"signed out", false, backend.base(), ""},
           Case{"plain http base of another host", true, "http://files.example.com:8080", ""},
           Case{"plain http address of another host", true, "", "http://192.0.2.1:8080"},
           Case{"no address", true, "", "no where"},
       }) {
    home.Set("TESSARON_API_HTTP_ADDR", c.httpAddr);
    Settings s;
    s.httpBase = c.base;
    if (c.base != backend.base()) s.httpClient = counting;
    ScopedSettings scoped(s);
    Recorded rec;
    SiteSyncStatus record;
    record.Stage = "saved";
    UploadResult got = uploadSiteSyncBatch(core::Context::Background(), rec.deps(c.signedIn), "k",
                                           &record, "Gmail", mailBatch());
    EXPECT_FALSE(got.uploaded) << c.name;
    EXPECT_EQ(got.mode, "local_only") << c.name;
    EXPECT_TRUE(rec.records.empty()) << c.name;
    EXPECT_EQ(record.Stage, "saved") << c.name;
  }
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(backend.requests().empty());
}

TEST(SiteSyncBatchUpload, ATokenFailureIsQueuedLocal) {
  testing::TempHome home;
  FakeBackend backend;
  Settings s;
  s.httpBase = backend.base();
  ScopedSettings scoped(s);
  for (bool blank : {false, true}) {
    Recorded rec;
    BatchDeps deps = rec.deps(true);
    deps.token = [blank](const core::Context&) -> core::Result<std::string> {
      if (blank) return std::string("  ");
      return core::Error::New("signed out");
    };
    SiteSyncStatus record;
    UploadResult got =
        uploadSiteSyncBatch(core::Context::Background(), deps, "k", &record, "Gmail", mailBatch());
    EXPECT_EQ(got.mode, "queued_local");
    EXPECT_EQ(rec.records.size(), 1u);
  }
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace tessaron::onboarding
