// Paged workbook responses: the large members of a workbook moved into unnamed page files, served
// back a page of at most 1 MiB at a time after a delivery check, and dropped at their end.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/mutex.h"
#include "frontend/desktop/views/internal.h"

namespace tessaron::views {

namespace {

using internal::TempFile;

// One paged response.
struct ContentPages {
  // Names the document for the delivery check before a read, and selects the entries to drop when
  // that document is closed.
  std::string documentID;
  // Owner and backend serve as identities: they are compared by address and not dereferenced
  // through this struct.
  const void* owner = nullptr;
  const void* backend = nullptr;
  std::optional<core::Context> scope;
  // Set once when the response is packed; reading pages does not extend it.
  core::Time expires;
  std::map<std::string, std::shared_ptr<TempFile>> files;  // "content", "saved_content"
};

// One mutex guards the table and, once an entry is in it, that entry's files. The other fields do
// not change after insertion, so a reader may copy the shared pointer, drop the lock and still
// look at them.
class PagesRegistry {
 public:
  core::Mutex mu;
  std::map<std::string, std::shared_ptr<ContentPages>> entries TESSARON_GUARDED_BY(mu);
};

// Never destroyed: an App may close its pages while the program exits.
PagesRegistry& Registry() {
  static PagesRegistry* r = new PagesRegistry();
  return *r;
}

// Closing the files removes what is left of their names.
void deleteViewsPages(ContentPages& pages) { pages.files.clear(); }

// The moment of expiry already counts as expired, and an ended scope expires an entry whatever the
// clock says.
bool Expired(const ContentPages& p, core::Time now) {
  return now >= p.expires || !internal::ScopeAlive(p.scope);
}

// Writes a member's text into a fresh page file.
core::Result<std::shared_ptr<TempFile>> WritePage(std::string_view text) {
  auto file = internal::CreateUnnamedTemp("tessaron-workbook-", ".json");
  if (!file.ok()) return file.error();
  constexpr size_t kWriteBytes = 8 * 1024 * 1024;
  int64_t at = 0;
  // A text of 20 MiB goes out as pieces of 8, 8 and 4 MiB, since substr shortens the last one; an
  // empty text writes nothing.
  for (size_t off = 0; off < text.size(); off += kWriteBytes) {
    std::string_view piece = text.substr(off, kWriteBytes);
    if (!internal::WriteAllAt((*file)->fd(), piece, at)) return core::ErrnoError(errno);
    at += static_cast<int64_t>(piece.size());
  }
  return file;
}

std::string PageJson(std::string_view chunk, int64_t next, bool done) {
  std::string out;
  // An eighth extra leaves room for escapes and 64 bytes for the fixed parts. It is just a
  // reservation: heavier escaping makes the string grow.
  out.reserve(chunk.size() + chunk.size() / 8 + 64);
  out += "{\"chunk\":";
  core::AppendJsonString(&out, chunk);
  out += core::Format(",\"next_offset\":%d,\"done\":%s}", next, done ? "true" : "false");
  return out;
}

}  // namespace

// The members found below are views into `response`, so it must stay unmodified until the output
// has been built.
core::Result<std::string> packViewsContent(const Deps& deps, std::string response) {
  if (static_cast<int64_t>(response.size()) <= kPagedResponseBytes) return response;
  auto scanned = ScanTopLevelMembers(response);
  if (!scanned.ok()) return scanned.error();
  // A key named twice counts as its last, as a map of the members would keep it.
  std::map<std::string, std::string_view> members;
  for (RawMember& m : *scanned) members[std::move(m.key)] = m.value;
  auto member = [&](const char* key) -> std::optional<std::string_view> {
    auto it = members.find(key);
    if (it == members.end()) return std::nullopt;
    return it->second;
  };
  // This compares raw JSON text, quotes included. A response without a kind also differs and
  // passes through whole.
  if (member("kind") != std::optional<std::string_view>("\"workbook\"")) return response;
  std::string id;
  if (auto raw = member("id")) {
    auto parsed = core::ParseJson(*raw);
    if (parsed.ok() && parsed->is_string()) id = parsed->get<std::string>();
  }
  // Without an id the delivery check would have no document to ask about, so nothing is paged.
  if (id.empty()) return core::Error::New(kNoDocumentIdentity);

  auto pages = std::make_shared<ContentPages>();
  pages->documentID = id;
  pages->owner = deps.owner;
  pages->backend = deps.backend;
  pages->scope = internal::ReadFence(deps).ctx;
  pages->expires = internal::ClockOf(deps).Now() + kEntryLifetime;
  // The comparison is by raw text: equal values with different spacing count as different, and two
  // absent members count as the same.
  const bool same_saved = member("content") == member("saved_content");
  core::Json fields = core::Json::array();
  for (const char* name : {"content", "saved_content"}) {
    auto raw = member(name);
    if (std::string_view(name) == "saved_content" && same_saved) {
      members.erase(name);
      continue;
    }
    if (!raw || raw->empty()) continue;
    if (static_cast<int64_t>(raw->size()) > kMaxPagedMemberBytes) {
      deleteViewsPages(*pages);
      return core::Error::New(kWorkbookTooLarge);
    }
    // The files are written before the registry lock is taken, so a slow disk does not hold up
    // other readers.
    auto file = WritePage(*raw);
    if (!file.ok()) {
      deleteViewsPages(*pages);
      return core::Error::New(kWorkbookUnopenable);
    }
    pages->files[name] = std::move(*file);
    fields.push_back(name);
    members.erase(name);
  }

  const std::string handle = core::NewUuidV4().String();
  {
    PagesRegistry& r = Registry();
    core::MutexLock lock(r.mu);
    const core::Time now = internal::ClockOf(deps).Now();
    int mine = 0;
    // The sweep drops expired entries of every owner, but only this owner's live ones count
    // towards the limit. Sweeping first lets an expired entry make room for the new one.
    for (auto it = r.entries.begin(); it != r.entries.end();) {
      if (Expired(*it->second, now)) {
        deleteViewsPages(*it->second);
        it = r.entries.erase(it);
        continue;
      }
      if (it->second->owner == deps.owner) ++mine;
      ++it;
    }
    if (mine >= kEntriesPerOwner) {
      // The new pages are not in the table yet, so their files can be closed without the lock.
      lock.Unlock();
      deleteViewsPages(*pages);
      return core::Error::New(kTooManyWorkbooks);
    }
    r.entries[handle] = pages;
  }

  core::Json descriptor = {{"handle", handle}, {"fields", fields}, {"same_saved", same_saved}};
  const std::string descriptor_text = core::WriteJsonOrNull(descriptor);
  // The map holds a view, so descriptor_text must live until the loop below has copied it. A
  // member of this name in the response is replaced.
  members["_content_pages"] = descriptor_text;
  std::string out;
  out.push_back('{');
  bool first = true;
  // The map yields keys in sorted order, so members may come out in a different order than they
  // arrived.
  for (const auto& [key, raw] : members) {
    if (!first) out.push_back(',');
    first = false;
    core::AppendJsonString(&out, key);
    out.push_back(':');
    out += CompactJson(raw);
  }
  out.push_back('}');
  return out;
}

core::Result<std::string> viewsContentPage(const Deps& deps, const ViewsRequest& request) {
  PagesRegistry& r = Registry();
  const bool read = request.Action == "read-content";
  if (read) {
    // This copy keeps the entry alive while the backend is asked with the lock released; a slow
    // check then blocks no other page.
    std::shared_ptr<ContentPages> seen;
    {
      core::MutexLock lock(r.mu);
      auto it = r.entries.find(request.ContentHandle);
      if (it != r.entries.end()) seen = it->second;
    }
    // A handle of another owner or backend skips the check, so it costs no backend call and fails
    // below like an unknown one.
    if (seen && seen->owner == deps.owner && seen->backend == deps.backend) {
      if (core::Error err = authorizeDocumentDelivery(deps, seen->documentID)) {
        core::MutexLock lock(r.mu);
        auto it = r.entries.find(request.ContentHandle);
        // The entry may have been closed during the check, so it is dropped only if the handle
        // still leads to the same one.
        if (it != r.entries.end() && it->second == seen) {
          deleteViewsPages(*it->second);
          r.entries.erase(it);
        }
        return err;
      }
    }
  }

  core::MutexLock lock(r.mu);
  // The lock was released in between, so the entry is looked up again rather than taken from
  // `seen`.
  auto it = r.entries.find(request.ContentHandle);
  if (it == r.entries.end() || it->second->owner != deps.owner ||
      it->second->backend != deps.backend) {
    return core::Error::New(kReopenWorkbook);
  }
  ContentPages& pages = *it->second;
  // A close succeeds on an expired entry too; a read of one removes it, so the next read finds no
  // handle.
  if (!read || Expired(pages, internal::ClockOf(deps).Now())) {
    deleteViewsPages(pages);
    r.entries.erase(it);
    if (!read) return std::string("{}");
    return core::Error::New(kPagesExpired);
  }
  auto file = pages.files.find(request.ContentField);
  if (file == pages.files.end() || request.ContentOffset < 0) {
    return core::Error::New(kInvalidPage);
  }
  const int fd = file->second->fd();
  struct stat st {};
  // An offset equal to the size is allowed and gives an empty page marked done.
  if (::fstat(fd, &st) != 0 || st.st_size < request.ContentOffset) {
    return core::Error::New(kInvalidOffset);
  }
  const int64_t size = st.st_size;
  const int64_t offset = request.ContentOffset;
  // With 2,500,000 bytes in the file and an offset of 2,097,152, the last page asks for 402,848
  // bytes.
  std::string bytes(static_cast<size_t>(std::min<int64_t>(kPageBytes, size - offset)), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got,
                        static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Error::New(kPageUnreadable);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A page of 1,048,576 bytes that ends one byte into a character is cut to 1,048,575, and
  // next_offset points there, so the character opens the next page whole.
  bytes.resize(ValidUtf8Prefix(std::string_view(bytes.data(), got)));
  // No whole character at an offset before the end means no progress, and a reader following
  // next_offset would loop forever.
  if (bytes.empty() && offset < size) return core::Error::New(kInvalidText);
  const int64_t next = offset + static_cast<int64_t>(bytes.size());
  return PageJson(bytes, next, next == size);
}

void closeViewsDocumentContent(const Deps& deps, std::string_view documentID) {
  PagesRegistry& r = Registry();
  core::MutexLock lock(r.mu);
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    const ContentPages& p = *it->second;
    if (p.owner == deps.owner && p.backend == deps.backend && p.documentID == documentID) {
      deleteViewsPages(*it->second);
      it = r.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void closeViewsContent(const void* owner) {
  // Uploads are closed before the page lock is taken, so the two steps do not nest inside this
  // lock.
  closeOriginalUploads(owner);
  PagesRegistry& r = Registry();
  core::MutexLock lock(r.mu);
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    if (it->second->owner == owner) {
      deleteViewsPages(*it->second);
      it = r.entries.erase(it);
    } else {
      ++it;
    }
  }
}

// Expired entries count as well until a read or the next packing removes them.
int contentPagesCount(const void* owner) {
  PagesRegistry& r = Registry();
  core::MutexLock lock(r.mu);
  int n = 0;
  for (const auto& [handle, p] : r.entries) n += p->owner == owner ? 1 : 0;
  return n;
}

}  // namespace tessaron::views
