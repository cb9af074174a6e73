// The launch payload of a banner, its tag and the escaping of its texts.
#include <atomic>
#include <cctype>

#include "core/crypto.h"
#include "core/files.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "platform/notify/notify.h"
#include "platform/settings/settings.h"

namespace tessaron::notify {

// Carries a banner's click target out and back: a note becomes nested JSON in Base64, and on a
// click the same string is decoded to a NotificationTarget. Beside that it derives the tag that
// lets one banner replace another, escapes text for markup, and keeps a device id in the settings
// store and an icon file in the config directory. The errors here are shared values that callers
// compare with core::Is. Decoding reports no errors: bad input gives an empty target.
const core::Error ErrNotInitialized = core::Error::New("desktop notifications are not initialized");
const core::Error ErrInitFailed = core::Error::New(
    "desktop notifications could not initialize; restart Tessaron or check notification settings");
const core::Error ErrNotAllowed =
    core::Error::New("allow Tessaron notifications in your desktop's settings");
const core::Error ErrOpenSettings = core::Error::New(
    "open your desktop's settings \xE2\x86\x92 Notifications and turn on Tessaron");
const core::Error ErrNoWindow = core::Error::New("application taskbar window unavailable");

// The first three keys are written even when empty; the run and organization ids are left out if
// they have no value.
core::Json ToJson(const NotificationTarget& t) {
  core::Json j = core::Json::object();
  j["service"] = t.service;
  j["action"] = t.action;
  j["source_id"] = t.source_id;
  if (!t.run_id.empty()) j["run_id"] = t.run_id;
  if (!t.organization_id.empty()) j["organization_id"] = t.organization_id;
  return j;
}

// The click side reads back only payload.data, where empty values stay as empty strings. The id is
// held both there and in the payload, and the body is left out when empty.
core::Json LaunchObject(const Note& note, std::string_view organization_id) {
  // Sorted key order, as the click side has always read it.
  core::Json data = core::Json::object();
  data["action"] = note.action;
  data["id"] = note.id;
  data["organization_id"] = std::string(organization_id);
  data["run_id"] = note.run_id;
  data["service"] = note.service;
  data["source_id"] = note.source_id;
  core::Json payload = core::Json::object();
  payload["id"] = note.id;
  payload["title"] = note.title;
  if (!note.body.empty()) payload["body"] = note.body;
  payload["data"] = std::move(data);
  core::Json launch = core::Json::object();
  launch["action"] = "DEFAULT_ACTION";
  launch["payload"] = std::move(payload);
  return launch;
}

std::string LaunchString(const Note& note, std::string_view organization_id) {
  return core::Base64Encode(core::WriteJsonOrNull(LaunchObject(note, organization_id)));
}

// Takes what it can: a missing key or a value that is not a string reads as empty, and strings are
// trimmed. A service of " chat " with a run id of 5 gives service "chat" and an empty run id.
NotificationTarget NotificationTargetFromUserInfo(const core::Json& user_info) {
  NotificationTarget t;
  if (!user_info.is_object()) return t;
  auto read = [&](const char* key) -> std::string {
    auto it = user_info.find(key);
    if (it == user_info.end() || !it->is_string()) return "";
    return std::string(core::TrimSpace(it->get_ref<const std::string&>()));
  };
  t.service = read("service");
  t.action = read("action");
  t.source_id = read("source_id");
  t.run_id = read("run_id");
  t.organization_id = read("organization_id");
  return t;
}

// The size is checked before decoding, which bounds the work on oversized input. LaunchString
// nests three objects, launch, payload and data, well within the depth of 8. Each failure returns
// an empty target, so callers must look at the fields.
NotificationTarget NotificationTargetFromLaunch(std::string_view launch) {
  if (launch.size() > kMaxLaunchBytes) return {};
  auto json = core::Base64Decode(launch);
  if (!json.ok()) return {};
  core::JsonReadOptions options;
  options.max_depth = 8;
  auto doc = core::ParseJson(*json, options);
  if (!doc.ok() || !doc->is_object()) return {};
  auto payload = doc->find("payload");
  if (payload == doc->end() || !payload->is_object()) return {};
  auto data = payload->find("data");
  if (data == payload->end()) return {};
  return NotificationTargetFromUserInfo(*data);
}

// Drops dashes and keeps the first 16 bytes, so 8c1f9a2e-3b4d-4e5f-8a9b becomes 8c1f9a2e3b4d4e5f.
// Ids that agree that far share a tag, and so do all ids that are blank or only dashes.
std::string NotificationTag(std::string_view id) {
  std::string tag;
  for (char c : core::TrimSpace(id)) {
    if (c != '-') tag += c;
  }
  if (tag.empty()) return "tessaron";
  if (tag.size() > 16) tag.resize(16);
  return tag;
}

namespace {

// The character range of XML 1.0: tab, line feed and carriage return are the only control
// characters below 0x20, and surrogates, FFFE and FFFF are out.
bool xmlAllowed(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

}  // namespace

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 0;
    char32_t r = core::DecodeRune(text.substr(i), &len);
    // The length tells a failed decode from a real U+FFFD in the text, which takes three bytes and
    // is copied below. A bad byte becomes U+FFFD, and a length of 0 still moves on by one, so the
    // loop ends.
    if (r == core::kRuneError && len <= 1) {
      core::AppendRune(&out, core::kRuneError);
      i += len == 0 ? 1 : len;
      continue;
    }
    switch (r) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        // Allowed characters keep their original bytes; others, such as 0x01, are replaced by
        // U+FFFD.
        if (xmlAllowed(r)) {
          out.append(text.substr(i, len));
        } else {
          core::AppendRune(&out, core::kRuneError);
        }
    }
    i += len;
  }
  return out;
}

// ---- Device identifier and icon ----------------------------------------------------------------

namespace {

std::atomic<bool> g_deviceCreated{false};

bool isHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Accepts four forms: 36 characters with dashes, the same after the 9 characters of urn:uuid:, the
// same in braces (38), or 32 bare hex digits.
bool readsAsUuid(std::string_view s) {
  if (core::HasPrefix(s, "urn:uuid:")) {
    s.remove_prefix(9);
  } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, 36);
  } else if (s.size() == 32) {
    return isHex(s);
  }
  return s.size() == 36 && core::Uuid::Parse(s).ok();
}

constexpr const char* kNotificationsKey = "Software\\Tessaron\\Notifications";

}  // namespace

// Errors other than a wrong type are returned, so a store that cannot be read does not cost the
// device its id. A stored id is handed back as written, in whichever form it has.
core::Result<std::string> NativeNotificationDevice(settings::Store& store) {
  auto stored = store.GetString(kNotificationsKey, "DeviceID");
  // A value of another kind does not read as a UUID: it is replaced, as a bad string is.
  if (!stored.ok() && !core::Is(stored.error(), settings::ErrWrongType)) return stored.error();
  if (stored.ok() && stored->has_value() && readsAsUuid(**stored)) return **stored;
  std::string id = core::NewUuidV4().String();
  if (auto err = store.SetString(kNotificationsKey, "DeviceID", id)) return err;
  // Set only after the new id was stored, so a failed write does not report a new device.
  g_deviceCreated.store(true);
  return id;
}

// Reads and clears in one step, so one creation is reported to a single caller.
bool ConsumeNotificationDeviceCreated() { return g_deviceCreated.exchange(false); }

core::Result<std::filesystem::path> InstallNotificationIcon(std::string_view program_name) {
  auto config = core::AppConfigDir();
  if (!config.ok()) return config.error();
  // The name becomes one path component; a slash, "." or ".." would lead to another directory.
  if (program_name.empty() || program_name.find('/') != std::string_view::npos ||
      program_name == "." || program_name == "..") {
    return core::Errorf("notify: invalid program name %q", program_name);
  }
  const std::filesystem::path dir = *config / "Notifications" / std::string(program_name);
  if (auto err = core::MkdirPrivate(dir)) return err;
  const std::string_view icon = EmbeddedIcon();
  const auto digest = core::Sha256(icon);
  // The first 8 digest bytes give 16 hex digits, so a changed icon gets a new file name.
  const std::string hex =
      core::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
  const std::filesystem::path path = dir / ("icon-" + hex + ".png");
  // The extra byte lets a longer file show up as different without reading all of it. An
  // unreadable or differing file is written again.
  auto current = core::ReadFileBounded(path, icon.size() + 1);
  if (current.ok() && *current == icon) return path;
  if (auto err = core::WriteFileAtomic(path, icon, 0600)) return err;
  return path;
}

}  // namespace tessaron::notify
