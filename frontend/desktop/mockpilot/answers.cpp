// The mock answers of the organisation, views, data, memory and notification operations.
#include "backend/apijson/apijson.h"
#include "core/utf8.h"
#include "frontend/desktop/mockpilot/mockpilot.h"

namespace tessaron::mockpilot {
namespace {

// The one member, with the demo user's name and address while nobody has signed in.
struct Member {
  std::string subjectID;
  std::string name;
  std::string email;
};

// A name or email that is blank after trimming is replaced by the demo constant, while a usable
// one is kept exactly as stored, outer spaces included. The subject id has no fallback and passes
// through as identityOf gave it.
Member member(LocalMockPilotState& state) {
  Identity who = identityOf(state);
  Member m;
  m.subjectID = who.subjectID;
  m.name = core::TrimSpace(who.name).empty() ? std::string(kDemoFirstName) : who.name;
  m.email = core::TrimSpace(who.email).empty() ? std::string(kDemoAddress) : who.email;
  return m;
}

// Builds the message both for the "directory" answer and for the directory nested in the "admin"
// answer, so the two views of the one member stay identical.
auth::v1::ListDirectoryResponse directory(const Member& m) {
  auth::v1::ListDirectoryResponse d;
  auth::v1::DirectoryMember* one = d.add_members();
  one->set_subject_id(m.subjectID);
  one->set_name(m.name);
  one->set_email(m.email);
  one->set_organization_role(std::string(kRole));
  d.set_can_manage(true);
  d.set_organization_id(std::string(kOrganizationID));
  d.set_organization_name(std::string(kOrganizationName));
  return d;
}

// A value that cannot be written becomes "{}", so callers still hand back a parseable object.
std::string text(const core::Json& value) {
  auto written = core::WriteJson(value);
  return written.ok() ? std::move(written).value() : std::string("{}");
}

}  // namespace

core::Result<core::Json> organizations(LocalMockPilotState& state, std::string_view action) {
  if (action == "directory")
    return apijson::MarshalValue(directory(member(state)), apijson::kOrganizations);
  if (action == "admin") {
    // Read once and used twice, so the acting subject id is the same as that of the directory's
    // only member.
    Member m = member(state);
    auth::v1::ListCompanyAdminResponse admin;
    *admin.mutable_directory() = directory(m);
    admin.set_actor_subject_id(m.subjectID);
    return apijson::MarshalValue(admin, apijson::kOrganizations);
  }
  // An unknown action yields an empty object rather than an error.
  return core::Json::object();
}

// Returns ready JSON text, unlike organizations, which returns a value. The shape follows the
// action: a bare array for the history lists, an object for everything else.
std::string views(LocalMockPilotState& state, std::string_view action) {
  if (action == "history" || action == "file-versions") return "[]";
  if (action == "invitations") return R"({"invitations":[]})";
  if (action == "library" || action == "home-library" || action == "trash-library") {
    Member m = member(state);
    // Keys in sorted order, as the library document is read.
    core::Json profile = core::Json::object();
    profile["email"] = m.email;
    profile["name"] = m.name;
    profile["subject_id"] = m.subjectID;
    core::Json doc = core::Json::object();
    doc["documents"] = core::Json::array();
    doc["folders"] = core::Json::array();
    doc["member_profiles"] = core::Json::array({profile});
    // The same subject id appears here, in the profile and in "subject_id"; keep the three equal
    // so that the member list can be joined to its profile.
    doc["members"] = core::Json::array({m.subjectID});
    doc["placements"] = core::Json::object();
    doc["subject_id"] = m.subjectID;
    return text(doc);
  }
  return "{}";
}

// Each known operation answers with its own list key holding an empty array; anything else gets an
// empty object.
std::string dataCall(std::string_view operation) {
  if (operation == "builds") return R"({"builds":[]})";
  if (operation == "setups") return R"({"setups":[]})";
  if (operation == "catalog") return R"({"connectors":[]})";
  if (operation == "datasets") return R"({"datasets":[]})";
  if (operation == "connections") return R"({"connections":[]})";
  return "{}";
}

// The key cannot be derived from the operation: "list-notes" answers under "data_notes" and
// "list-proposals" under "memory_proposals".
std::string memoryCall(std::string_view operation) {
  if (operation == "list-notes") return R"({"data_notes":[]})";
  if (operation == "list-briefs") return R"({"briefs":[]})";
  if (operation == "list-proposals") return R"({"memory_proposals":[]})";
  if (operation == "list-revisions") return R"({"revisions":[]})";
  return "{}";
}

// Echoes the caller's epoch. The count has to agree with the number of items, here zero and an
// empty array.
core::Json notificationState(std::string_view epoch) {
  core::Json s = core::Json::object();
  s["epoch"] = std::string(epoch);
  s["count"] = 0;
  s["items"] = core::Json::array();
  return s;
}

}  // namespace tessaron::mockpilot
