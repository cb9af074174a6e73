/*
 * Serves Gmail's message list and single messages from mailboxes held in memory, one per access
 * token, and turns raw mail into Gmail's payload JSON with GMime. A test builds messages with the
 * two free functions, sets the mailboxes and starts the server. Each GET is logged first, waits
 * for the set delay, is answered by Handle and then gets its status written into the log. The log,
 * mailboxes, faults and counters share one mutex, which is held for short steps and not during the
 * delay, so requests can overlap.
 */
#include "testing/fake_services/gmail.h"

#include <gmime/gmime.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "core/crypto.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace tessaron::testing {
namespace {

// GMime has to be initialised before its first use; call_once lets several threads parse messages.
void initGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Gmail sends body data in the URL-safe alphabet with its padding.
std::string gmailBase64(std::string_view bytes) {
  // The loop below fills up to a multiple of four: one byte gives two characters and then "==",
  // two bytes give three and then "=", three bytes need none.
  std::string s = core::Base64UrlEncode(bytes);
  while (s.size() % 4 != 0) s.push_back('=');
  return s;
}

// A list rather than an object, because names such as Received can repeat and their order matters.
// A header without a value becomes an empty string.
core::Json headersOf(GMimeObject* object) {
  core::Json headers = core::Json::array();
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  int n = g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    const char* value = g_mime_header_get_value(h);
    headers.push_back({{"name", g_mime_header_get_name(h)}, {"value", value ? value : ""}});
  }
  return headers;
}

std::string mimeTypeOf(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr) return "text/plain";
  // GMime hands over this string, so it is copied and then freed with g_free.
  char* t = g_mime_content_type_get_mime_type(type);
  std::string out = t ? t : "text/plain";
  g_free(t);
  return out;
}

// Writing the wrapper to a stream undoes the transfer encoding, so the result is the raw content;
// a part without content gives an empty string.
std::string decodedContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return "";
  GMimeStream* stream = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(content, stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  // The byte array belongs to the stream, so it is copied before the stream is released.
  std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(stream);
  return out;
}

// Declared ahead because nodeOf and messageNode call each other for messages attached to messages.
core::Json nodeOf(GMimeObject* object, const std::string& partId, int* attachments);

// nodeOf first fills in the headers of the top MIME part, which are then replaced. A message
// without a part yields a node with headers alone.
core::Json messageNode(GMimeMessage* message, const std::string& partId, int* attachments) {
  GMimeObject* top = g_mime_message_get_mime_part(message);
  core::Json node = top ? nodeOf(top, partId, attachments) : core::Json::object();
  // The top node of a message carries the message's own headers.
  node["headers"] = headersOf(GMIME_OBJECT(message));
  return node;
}

// Builds one payload node and, by recursion, the nodes below it. The root has an empty partId, its
// children are "0" and "1", and the first child of "1" is "1.0". attachments is one counter for
// the whole tree.
core::Json nodeOf(GMimeObject* object, const std::string& partId, int* attachments) {
  core::Json node;
  node["partId"] = partId;
  node["mimeType"] = mimeTypeOf(object);
  node["filename"] = "";
  node["headers"] = headersOf(object);
  std::string prefix = partId.empty() ? "" : partId + ".";
  if (GMIME_IS_MULTIPART(object)) {
    node["body"] = {{"size", 0}};
    core::Json parts = core::Json::array();
    int n = g_mime_multipart_get_count(GMIME_MULTIPART(object));
    for (int i = 0; i < n; ++i) {
      parts.push_back(nodeOf(g_mime_multipart_get_part(GMIME_MULTIPART(object), i),
                             prefix + std::to_string(i), attachments));
    }
    node["parts"] = std::move(parts);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    node["body"] = {{"size", 0}};
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) {
      core::Json parts = core::Json::array();
      // An attached message becomes a single child: inside part "1" its top node is "1.0".
      parts.push_back(messageNode(inner, prefix + "0", attachments));
      node["parts"] = std::move(parts);
    }
  } else if (GMIME_IS_PART(object)) {
    GMimePart* part = GMIME_PART(object);
    const char* filename = g_mime_part_get_filename(part);
    std::string content = decodedContent(part);
    // A file name, not the disposition, decides: a named part gets an id and a size but no data,
    // an unnamed one carries its data inline. The shared counter numbers them ANGjdJ1, ANGjdJ2 and
    // so on through nested parts. Both sizes count decoded bytes, not base64 characters.
    if (filename != nullptr && *filename != '\0') {
      node["filename"] = filename;
      node["body"] = {{"attachmentId", core::Format("ANGjdJ%d", ++*attachments)},
                      {"size", content.size()}};
    } else {
      node["body"] = {{"size", content.size()}, {"data", gmailBase64(content)}};
    }
  }
  return node;
}

// A multimap keeps repeated parameters such as labelIds and metadataHeaders.
std::multimap<std::string, std::string> paramsOf(const httplib::Request& req) {
  std::multimap<std::string, std::string> out;
  for (const auto& [k, v] : req.params) out.emplace(k, v);
  return out;
}

// A missing or non-array labelIds counts as no labels, and entries that are not strings are
// skipped.
std::vector<std::string> labelsOf(const core::Json& message) {
  std::vector<std::string> labels;
  if (auto it = message.find("labelIds"); it != message.end() && it->is_array()) {
    for (const auto& l : *it) {
      if (l.is_string()) labels.push_back(l.get<std::string>());
    }
  }
  return labels;
}

bool hasLabel(const core::Json& message, const std::string& label) {
  auto labels = labelsOf(message);
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Builds Google's error shape. A status other than 401, 404 or 400, such as 429, is named
// INTERNAL, so tests should tell those apart by code.
std::string errorBody(int status, std::string_view message, std::string_view reason) {
  std::string statusName = status == 401   ? "UNAUTHENTICATED"
                           : status == 404 ? "NOT_FOUND"
                           : status == 400 ? "INVALID_ARGUMENT"
                                           : "INTERNAL";
  core::Json body = {
      {"error",
       {{"code", status},
        {"message", message},
        {"errors",
         core::Json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})},
        {"status", statusName}}}};
  return core::WriteJsonOrNull(body);
}

}  // namespace

core::Result<core::Json> GmailPayloadFromRFC822(std::string_view message) {
  initGMime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (parsed == nullptr) return core::Error::New("not an RFC 822 message");
  // Starts again for each message, so attachment ids are unique within one message but repeat
  // between messages.
  int attachments = 0;
  // The nodes are read through pointers that parsed owns, so it is released after the payload is
  // complete.
  core::Json payload = messageNode(parsed, "", &attachments);
  g_object_unref(parsed);
  return payload;
}

// The thread id equals the message id, so each message is a thread of its own. Dates and size
// estimates are the same for all messages; a test that needs others changes the returned JSON.
core::Json GmailMessage(std::string_view id, std::vector<std::string> labels,
                        std::string_view snippet, core::Json payload) {
  core::Json m;
  m["id"] = id;
  m["threadId"] = id;
  m["labelIds"] = labels;
  m["snippet"] = snippet;
  m["historyId"] = "1";
  m["internalDate"] = "1767225600000";
  m["payload"] = std::move(payload);
  m["sizeEstimate"] = 1024;
  return m;
}

FakeGmail::FakeGmail() = default;
FakeGmail::~FakeGmail() { Stop(); }

std::string FakeGmail::url() const { return core::Format("http://127.0.0.1:%d", port_); }

// Also makes the token valid, even with an empty list. The mailbox is replaced as a whole behind a
// shared pointer, so a request already being answered keeps reading the old one.
void FakeGmail::SetMailbox(const std::string& token, std::vector<core::Json> messages) {
  core::MutexLock lock(mu_);
  mailboxes_[token] = std::make_shared<const std::vector<core::Json>>(std::move(messages));
}

void FakeGmail::SetDelay(std::chrono::milliseconds delay) {
  core::MutexLock lock(mu_);
  delay_ = delay;
}

// Faults go by message id and hit any token that asks for it.
void FakeGmail::FailMessage(const std::string& id, int status) {
  core::MutexLock lock(mu_);
  failedMessages_[id] = status;
}

// The token still needs a mailbox, or the request ends with 401 first. Status 0 lifts the fault.
void FakeGmail::FailList(const std::string& token, int status) {
  core::MutexLock lock(mu_);
  failedLists_[token] = status;
}

std::vector<FakeGmail::Request> FakeGmail::requests() const {
  core::MutexLock lock(mu_);
  return requests_;
}

// Counts requests that name this format; one that leaves it out is served as full but not counted
// here. The slash after "messages" keeps list requests out.
int FakeGmail::messageRequests(std::string_view format) const {
  core::MutexLock lock(mu_);
  int n = 0;
  for (const Request& r : requests_) {
    auto f = r.params.find("format");
    if (r.path.find("/messages/") != std::string::npos && f != r.params.end() &&
        f->second == format)
      ++n;
  }
  return n;
}

int FakeGmail::listRequests() const {
  core::MutexLock lock(mu_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [](const Request& r) {
    return r.path == "/gmail/v1/users/me/messages";
  }));
}

int FakeGmail::maxInFlight() const {
  core::MutexLock lock(mu_);
  return maxInFlight_;
}

std::vector<std::string> FakeGmail::rejections() const {
  core::MutexLock lock(mu_);
  return rejections_;
}

// Records why the request was refused and builds the answer. It takes mu_ itself, so the caller
// must not hold it.
FakeGmail::Answer FakeGmail::Reject(int status, std::string why) {
  {
    core::MutexLock lock(mu_);
    rejections_.push_back(why);
  }
  return {status, errorBody(status, why, status == 401 ? "authError" : "badRequest")};
}

// Checks run from the token to the path, the parameters and then the forced faults, so a malformed
// request is reported even when a fault is set. mu_ is taken in short scopes because Reject locks
// it again.
FakeGmail::Answer FakeGmail::Handle(const std::string& path,
                                    const std::multimap<std::string, std::string>& params,
                                    const std::string& authorization) {
  // Holding the pointer keeps this mailbox alive if SetMailbox replaces it meanwhile.
  std::shared_ptr<const std::vector<core::Json>> box;
  int listFault = 0;
  bool known = false;
  if (core::HasPrefix(authorization, "Bearer ")) {
    std::string token = authorization.substr(7);
    core::MutexLock lock(mu_);
    if (auto it = mailboxes_.find(token); it != mailboxes_.end()) {
      known = true;
      box = it->second;
      if (auto f = failedLists_.find(token); f != failedLists_.end()) listFault = f->second;
    }
  }
  if (!known) return Reject(401, "Request had invalid authentication credentials.");
  const std::vector<core::Json>& mailbox = *box;

  const std::string listPath = "/gmail/v1/users/me/messages";
  if (path == listPath) {
    // A parameter outside this set is refused, which makes a misspelt one show up in rejections().
    // pageToken and includeSpamTrash are accepted without changing the answer.
    static const std::set<std::string> listParams = {"maxResults", "labelIds", "q", "pageToken",
                                                     "includeSpamTrash"};
    for (const auto& [k, v] : params) {
      if (!listParams.count(k)) return Reject(400, "Invalid list parameter: " + k);
    }
    // A forced fault is not a client mistake, so it stays out of rejections().
    if (listFault != 0) return {listFault, errorBody(listFault, "Backend Error", "backendError")};
    int maxResults = 100;
    if (auto m = params.find("maxResults"); m != params.end()) {
      // stoi throws on text that is no number and on values too large for int; both become a 400.
      try {
        maxResults = std::stoi(m->second);
      } catch (...) {
        return Reject(400, "Invalid maxResults: " + m->second);
      }
      if (maxResults < 1 || maxResults > 500) return Reject(400, "Invalid maxResults");
    }
    std::vector<std::string> wantLabels;
    for (auto [a, b] = params.equal_range("labelIds"); a != b; ++a) wantLabels.push_back(a->second);
    // Search terms turn into labels and join those from labelIds: "in:sent is:unread" asks for
    // SENT and UNREAD. An unsupported term is refused instead of being ignored, which would return
    // too many messages.
    if (auto q = params.find("q"); q != params.end()) {
      for (std::string_view term : core::Split(q->second, ' ')) {
        if (term.empty()) continue;
        if (term == "in:sent") {
          wantLabels.push_back("SENT");
        } else if (term == "in:inbox") {
          wantLabels.push_back("INBOX");
        } else if (term == "is:unread") {
          wantLabels.push_back("UNREAD");
        } else if (core::HasPrefix(term, "label:")) {
          // The name is upper-cased and then compared exactly, so "label:work" finds messages
          // labelled "WORK" but not "work".
          wantLabels.push_back(core::ToUpper(term.substr(6)));
        } else {
          return Reject(400, "Unsupported search term: " + std::string(term));
        }
      }
    }
    core::Json messages = core::Json::array();
    for (const core::Json& m : mailbox) {
      if (static_cast<int>(messages.size()) >= maxResults) break;
      // A message needs all wanted labels; with none wanted, every message matches. Results keep
      // the mailbox's order.
      bool all = std::all_of(wantLabels.begin(), wantLabels.end(),
                             [&](const std::string& l) { return hasLabel(m, l); });
      if (!all) continue;
      messages.push_back({{"id", m.value("id", "")}, {"threadId", m.value("threadId", "")}});
    }
    core::Json body = core::Json::object();
    // An empty result has no messages key, so clients must cope with its absence. The estimate
    // counts what is returned, after the maxResults cut.
    if (!messages.empty()) body["messages"] = messages;
    body["resultSizeEstimate"] = messages.size();
    return {200, core::WriteJsonOrNull(body)};
  }

  if (!core::HasPrefix(path, listPath + "/")) return Reject(404, "Unknown path: " + path);
  std::string id = path.substr(listPath.size() + 1);
  // A further slash means a deeper path, such as an attachment request, which is answered with
  // 404.
  if (id.empty() || id.find('/') != std::string::npos) return Reject(404, "Unknown path: " + path);
  static const std::set<std::string> messageParams = {"format", "metadataHeaders"};
  for (const auto& [k, v] : params) {
    if (!messageParams.count(k)) return Reject(400, "Invalid message parameter: " + k);
  }
  std::string format = "full";
  if (auto f = params.find("format"); f != params.end()) format = f->second;
  if (format != "full" && format != "metadata" && format != "minimal" && format != "raw")
    return Reject(400, "Invalid format: " + format);
  if (format == "raw") return Reject(400, "raw format not served");
  if (format != "metadata" && params.count("metadataHeaders"))
    return Reject(400, "metadataHeaders without the metadata format");
  {
    core::MutexLock lock(mu_);
    // Checked before the lookup, so the failing id needn't exist in the mailbox.
    if (auto f = failedMessages_.find(id); f != failedMessages_.end()) {
      int status = f->second;
      return {status, errorBody(status, "Backend Error", "backendError")};
    }
  }
  auto found = std::find_if(mailbox.begin(), mailbox.end(),
                            [&](const core::Json& m) { return m.value("id", "") == id; });
  // Asking for a missing message is a valid request, so this 404 bypasses Reject.
  if (found == mailbox.end())
    return {404, errorBody(404, "Requested entity was not found.", "notFound")};
  // Edited below, so it has to be a copy: other requests read the same mailbox.
  core::Json m = *found;
  if (format == "minimal") {
    m.erase("payload");
  } else if (format == "metadata") {
    // Header names are compared in lower case, and with no metadataHeaders given all headers stay.
    std::set<std::string> wanted;
    for (auto [a, b] = params.equal_range("metadataHeaders"); a != b; ++a)
      wanted.insert(core::ToLower(a->second));
    core::Json headers = core::Json::array();
    if (auto p = m.find("payload"); p != m.end() && p->contains("headers")) {
      for (const core::Json& h : (*p)["headers"]) {
        if (wanted.empty() || wanted.count(core::ToLower(h.value("name", ""))))
          headers.push_back(h);
      }
    }
    // The new payload leaves out body and parts, so a client that reads content from a metadata
    // answer finds none.
    core::Json payload = {{"partId", ""},
                          {"mimeType", m["payload"].value("mimeType", "text/plain")},
                          {"filename", ""},
                          {"headers", headers}};
    m["payload"] = payload;
  }
  return {200, core::WriteJsonOrNull(m)};
}

core::Error FakeGmail::Start() {
  server_ = std::make_unique<httplib::Server>();
  // Enough workers that the client's own limit, not the server's, bounds what is in flight.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds delay{0};
    size_t index = 0;
    {
      core::MutexLock lock(mu_);
      ++inFlight_;
      maxInFlight_ = std::max(maxInFlight_, inFlight_);
      delay = delay_;
      // The index finds this entry again after the delay. A reference could dangle, since other
      // requests append and the vector may move. Until then the entry shows status 0.
      index = requests_.size();
      requests_.push_back({req.path, paramsOf(req), req.get_header_value("Authorization"), 0});
    }
    // Slept without the lock, so that waiting requests overlap and maxInFlight() can see them.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    Answer a = Handle(req.path, paramsOf(req), req.get_header_value("Authorization"));
    res.status = a.status;
    res.set_content(a.body, "application/json; charset=UTF-8");
    core::MutexLock lock(mu_);
    requests_[index].status = a.status;
    --inFlight_;
  });
  // httplib calls this for error statuses, those set by Handle included, so a body that is already
  // there is kept. It fills in the answer for requests without a route, such as a POST.
  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty())
      res.set_content(errorBody(res.status, "Not Found", "notFound"), "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return core::Error::New("fake gmail: cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to about two seconds, 2000 steps of 1 ms, for the server thread to run.
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// Handlers use the members, so the thread is joined before the destructor lets them go.
void FakeGmail::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tessaron::testing
