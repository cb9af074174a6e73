// The small files beside the store: the guard, the older journal and its backup, the folder's
// lock, and their reading and atomic replacement.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/files.h"
#include "core/strings.h"
#include "frontend/desktop/terminalconnector/internal.h"

namespace tessaron::terminalconnector {

namespace {

// Reads, checks and atomically replaces the small files beside the store, and locks their folder.
// Text to be decoded is parsed twice: a first pass builds nothing and refuses repeated names and
// excess size, and only then is a tree built and read into a local value that reaches the caller
// if everything fits. New content goes to a temporary file in the same folder, is synced, moved
// over the target, and made durable by syncing the folder. The lock is held through a function
// that the caller must run to release it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Counts what ledgerUniqueJSON bounds while the text is parsed, without building it, and stops
// the parse at the first excess.
class UniqueChecker : public nlohmann::json_sax<core::Json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    Frame& f = stack_.back();
    if (++f.entries > kLedgerJSONEntries) return false;
    return f.names.insert(name).second;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Entries are an object's names or an array's elements; names is filled for objects only.
  struct Frame {
    bool object;
    size_t entries = 0;
    std::set<std::string> names;
  };
  // A value sits at the depth of the containers around it; the top value at 0.
  bool value() {
    // With a limit of 2, [[[]]] passes because the innermost array sits at depth 2, but [[[1]]]
    // fails because its number sits at 3.
    if (stack_.size() > kLedgerJSONDepth) return false;
    // Only array elements are counted here, since key() has already counted an object's member.
    if (!stack_.empty() && !stack_.back().object && ++stack_.back().entries > kLedgerJSONEntries) {
      return false;
    }
    return true;
  }
  bool open(bool object) {
    // A container is itself a value of its parent, so it is checked and counted there before its
    // own frame is pushed.
    if (!value()) return false;
    stack_.push_back(Frame{object});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<Frame> stack_;
};

// Reads only the top object's "version", as a lenient decoder of {"version": int} would: the
// last of repeated names wins, and anything but an integer there fails.
class VersionReader : public nlohmann::json_sax<core::Json> {
 public:
  bool null() override { return scalar(Kind::kNull, 0); }
  bool boolean(bool) override { return scalar(Kind::kOther, 0); }
  bool number_integer(number_integer_t v) override { return scalar(Kind::kInteger, v); }
  // The parser reports non-negative integers here, so an ordinary version such as 2 takes this
  // path. Anything above INT64_MAX would not fit and counts as the wrong type.
  bool number_unsigned(number_unsigned_t v) override {
    if (v > uint64_t(INT64_MAX)) return scalar(Kind::kOther, 0);
    return scalar(Kind::kInteger, static_cast<int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::kOther, 0); }
  bool string(string_t&) override { return scalar(Kind::kOther, 0); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    // The depth is 1 directly inside the top object, so the inner name in {"a":{"version":9}} is
    // passed over.
    atVersion_ = depth_ == 1 && name == "version";
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool object = false;
  // Once set, this stays: {"version":"x","version":2} fails although its last value is an integer.
  bool wrongType = false;
  // Stays 0 when the name is absent or null, so {} reads as version 0 and not as a failure.
  int64_t version = 0;

 private:
  enum class Kind { kNull, kInteger, kOther };
  bool scalar(Kind kind, int64_t v) {
    // A null leaves the version as it was.
    if (atVersion_ && kind == Kind::kInteger) version = v;
    if (atVersion_ && kind == Kind::kOther) wrongType = true;
    atVersion_ = false;
    return true;
  }
  bool open(bool isObject) {
    if (depth_ == 0) object = isObject;
    // An object or array is no integer. Clearing the flag below keeps the first element of
    // "version":[5] from being taken as the version.
    if (atVersion_) wrongType = true;
    atVersion_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  size_t depth_ = 0;
  bool atVersion_ = false;
};

bool Parses(std::string_view content, nlohmann::json_sax<core::Json>* sax) {
  // nlohmann would skip a byte-order mark and stop at a NUL byte; JSON has neither.
  if (core::HasPrefix(content, kByteOrderMark) || content.find('\0') != std::string_view::npos) {
    return false;
  }
  // Strict mode also refuses text after the top value, such as "{} x".
  return core::Json::sax_parse(content.begin(), content.end(), sax,
                               nlohmann::detail::input_format_t::json, /*strict=*/true,
                               /*ignore_comments=*/false);
}

core::Result<core::Json> StrictParse(std::string_view content) {
  if (!ledgerUniqueJSON(content)) return ErrInvalidRequest;
  core::Result<core::Json> j = core::ParseJson(content);
  if (!j.ok()) return ErrInvalidRequest;
  return j;
}

core::Error SyncFolder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return core::PathError("open", dir.string(), errno);
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int code = errno;
  ::close(fd);
  if (rc != 0) return core::PathError("fsync", dir.string(), code);
  return {};
}

}  // namespace

bool ledgerUniqueJSON(std::string_view content) {
  UniqueChecker checker;
  return Parses(content, &checker);
}

// Unlike ledgerDecode, this accepts unknown and repeated names: {"version":1,"version":2} gives 2,
// while [] gives no value.
std::optional<int64_t> ledgerVersion(std::string_view content) {
  VersionReader reader;
  if (!Parses(content, &reader) || !reader.object || reader.wrongType) return std::nullopt;
  return reader.version;
}

core::Json ToJson(const LedgerGuard& g) {
  return core::Json{{"version", g.Version}, {"ledger_id", g.LedgerID}};
}

core::Json ToJson(const LedgerJournal& j) {
  core::Json sessions = core::Json::array();
  for (const Session& s : j.Sessions) sessions.push_back(ToJson(s));
  // Starts as an explicit object so that an empty map is written as {} and not as null.
  core::Json receipts = core::Json::object();
  for (const auto& [id, r] : j.Receipts) receipts[id] = ToJson(r);
  return core::Json{{"version", j.Version}, {"sessions", sessions}, {"receipts", receipts}};
}

core::Error ledgerDecode(std::string_view content, LedgerGuard* out) {
  core::Result<core::Json> j = StrictParse(content);
  if (!j.ok()) return j.error();
  LedgerGuard g;
  // An error tests true, so the first failing check ends the chain and out keeps its old value.
  if (core::CheckKnownKeys(*j, {"version", "ledger_id"}) ||
      readJsonInteger(*j, "version", &g.Version) ||
      core::ReadString(*j, "ledger_id", &g.LedgerID)) {
    return ErrInvalidRequest;
  }
  *out = std::move(g);
  return {};
}

core::Error ledgerDecode(std::string_view content, LedgerJournal* out) {
  core::Result<core::Json> j = StrictParse(content);
  if (!j.ok()) return j.error();
  LedgerJournal journal;
  if (core::CheckKnownKeys(*j, {"version", "sessions", "receipts"}) ||
      readJsonInteger(*j, "version", &journal.Version)) {
    return ErrInvalidRequest;
  }
  // A missing or null list counts as empty; any other type is refused. The same holds for the
  // receipts below.
  if (auto it = j->find("sessions"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return ErrInvalidRequest;
    for (const core::Json& s : *it) {
      Session session;
      if (FromJson(s, &session)) return ErrInvalidRequest;
      journal.Sessions.push_back(std::move(session));
    }
  }
  if (auto it = j->find("receipts"); it != j->end() && !it->is_null()) {
    if (!it->is_object()) return ErrInvalidRequest;
    for (auto r = it->begin(); r != it->end(); ++r) {
      Receipt receipt;
      if (FromJson(r.value(), &receipt)) return ErrInvalidRequest;
      // The strict parse has refused repeated names, so no receipt overwrites an earlier one.
      journal.Receipts[r.key()] = std::move(receipt);
    }
  }
  *out = std::move(journal);
  return {};
}

core::Result<LedgerFile> ledgerReadFile(const fs::path& path) {
  struct stat st {};
  // lstat looks at a link itself, so a symbolic link fails the regular-file test below.
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is a normal result, told apart from a file that exists but cannot be read.
    if (errno == ENOENT) return LedgerFile{};
    return ErrMetadataUnavailable;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kLedgerFileLimit) {
    return ErrMetadataUnavailable;
  }
  // Opened without following a link and read to at most the limit, so a file swapped or grown
  // since the look above is refused too.
  core::Result<std::string> content = core::ReadFileBounded(path, kLedgerFileLimit);
  if (!content.ok()) return ErrMetadataUnavailable;
  return LedgerFile{true, std::move(*content)};
}

core::Error replaceJournal(const fs::path& temporary, const fs::path& target) {
  fs::path clean = target.lexically_normal();
  // The rename swaps the name in one step, so a reader finds the old content or the new. If the
  // folder's sync then fails, an error is returned although the target already holds the new
  // content.
  if (::rename(temporary.c_str(), clean.c_str()) != 0) {
    return core::PathError("rename", clean.string(), errno);
  }
  // The move is durable only once the folder's entry is.
  return SyncFolder(clean.parent_path());
}

core::Error ledgerAtomicFile(const fs::path& path, std::string_view content) {
  // The temporary file sits beside the target because a rename cannot cross filesystems. mkostemp
  // writes the chosen name into tmpl, which the later steps use.
  std::string tmpl = (path.parent_path() / (std::string(kTempPrefix) + "XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return core::PathError("create", tmpl, errno);
  core::Error err;
  if (::fchmod(fd, 0600) != 0) err = core::PathError("chmod", tmpl, errno);
  // A write may take only part: of 10 bytes, 4 may go first and the loop continues with the other
  // 6.
  for (size_t done = 0; !err && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = core::PathError("write", tmpl, errno);
    if (n > 0) done += static_cast<size_t>(n);
  }
  // The content must reach the disk before the move, or a crash could leave the target's name on
  // incomplete data.
  if (!err && ::fsync(fd) != 0) err = core::PathError("fsync", tmpl, errno);
  // The descriptor is closed on failure too, and the earlier error is the one kept.
  if (::close(fd) != 0 && !err) err = core::PathError("close", tmpl, errno);
  if (!err) err = replaceJournal(tmpl, path);
  // After a move there is nothing left to remove.
  if (err) ::unlink(tmpl.c_str());
  return err;
}

core::Result<std::function<void()>> lockDirectory(const fs::path& directory) {
  fs::path path = directory / kLockFile;
  // A link in the lock file's place is refused, and the open does not wait on a special file. The
  // file stays after unlocking; its existence alone locks nothing.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return core::PathError("open", path.string(), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::Wrap(core::ErrNotRegularFile, path.string());
  }
  // flock's lock belongs to this open file: a second open of the same folder, in this process
  // or another, is refused at once.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    ::close(fd);
    return core::PathError("lock", path.string(), code);
  }
  // The function owns the descriptor and must run exactly once. Dropping it uncalled keeps the
  // folder locked until the process ends, and a second call could close a reused descriptor
  // number.
  return std::function<void()>([fd] {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  });
}

}  // namespace tessaron::terminalconnector
