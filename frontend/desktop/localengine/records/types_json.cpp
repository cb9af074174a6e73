// The JSON forms of the engine's records, as the interface, the onboarding tour and the
// engine's own readers exchange them.
#include <map>
#include <set>
#include <utility>

#include "core/format.h"
#include "core/time.h"
#include "frontend/desktop/localengine/localengine.h"

namespace tessaron::localengine {

using core::Error;
using core::Json;

namespace {

// The unset time as the interface's peers write it.
constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// The default time stands for "not set" and is written as a fixed text, which In::When turns back
// into the default. The two must agree, or an unset time would come back as a real one.
Json TimeJson(core::Time t) {
  if (t == core::Time{}) return std::string(kZeroTimeText);
  return core::FormatRFC3339Nano(t);
}

Json TextArray(const std::vector<std::string>& list) {
  // Made an array from the start, so that an empty list is written as [] and not as null.
  Json a = Json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

// The call to ToJson is resolved when the template is used, so it finds the overload for each
// record type even though those stand further down.
template <typename T>
Json RecordArray(const std::vector<T>& list) {
  Json a = Json::array();
  for (const auto& e : list) a.push_back(ToJson(e));
  return a;
}

// Builds one record's object in key order; the *Omit forms leave empty values out.
class Out {
 public:
  // Returns the builder, so that a record is written as one chain on a temporary; Done takes the
  // object out before the temporary ends.
  Out& Text(const char* k, const std::string& v) {
    j_[k] = v;
    return *this;
  }
  // An empty text leaves no key. The reader leaves the field of a missing key as it is, so a
  // freshly made record still comes back with an empty text.
  Out& TextOmit(const char* k, const std::string& v) {
    if (!v.empty()) j_[k] = v;
    return *this;
  }
  Out& Flag(const char* k, bool v) {
    j_[k] = v;
    return *this;
  }
  // Leaves false out; a missing key then reads as whatever the record's default is.
  Out& FlagOmit(const char* k, bool v) {
    if (v) j_[k] = true;
    return *this;
  }
  Out& Int(const char* k, int64_t v) {
    j_[k] = v;
    return *this;
  }
  // Leaves zero out, for counts whose absence means the same.
  Out& IntOmit(const char* k, int64_t v) {
    if (v != 0) j_[k] = v;
    return *this;
  }
  Out& Real(const char* k, double v) {
    j_[k] = v;
    return *this;
  }
  // The key is written for an unset time too, with the fixed text from TimeJson.
  Out& When(const char* k, core::Time v) {
    j_[k] = TimeJson(v);
    return *this;
  }
  Out& Texts(const char* k, const std::vector<std::string>& v) {
    j_[k] = TextArray(v);
    return *this;
  }
  Out& TextsOmit(const char* k, const std::vector<std::string>& v) {
    if (!v.empty()) j_[k] = TextArray(v);
    return *this;
  }
  template <typename T>
  Out& List(const char* k, const std::vector<T>& v) {
    j_[k] = RecordArray(v);
    return *this;
  }
  template <typename T>
  Out& ListOmit(const char* k, const std::vector<T>& v) {
    if (!v.empty()) j_[k] = RecordArray(v);
    return *this;
  }
  // An empty optional leaves no key at all rather than a null.
  template <typename T>
  Out& Opt(const char* k, const std::optional<T>& v) {
    if (v) j_[k] = ToJson(*v);
    return *this;
  }
  // For a value that is already JSON: a nested record, or an array the other forms cannot build.
  Out& Raw(const char* k, Json v) {
    j_[k] = std::move(v);
    return *this;
  }
  // Moves the object out, so the builder is not to be used after this.
  Json Done() { return std::move(j_); }

 private:
  // Starts as an object, so a record with every field left out is written as {}.
  Json j_ = Json::object();
};

}  // namespace

// The scan's reader belongs to local file access, which knows no read options.
static Error FromJson(const Json& j, localfs::ScanResult* out, ReadOptions) {
  // The read options are not passed on, so strict reading does not reach into the scan. The
  // overload exists to give In::Record the three-argument form it calls.
  return localfs::FromJson(j, out);
}

namespace {

// Each level puts its own field in front, so an error deep inside names its path, such as field
// "known" and then field "sources[1]". The inner error stays attached as the cause.
Error InField(std::string_view key, const Error& inner) {
  return Error::WithCause(core::Format("field %q: %s", key, inner.text()), inner);
}

// Marks the error as one of type, as opposed to syntax or an unknown field.
Error WrongType(std::string_view key, std::string_view want) {
  return core::Wrap(core::ErrJsonType, core::Format("field %q must be %s", key, want));
}

// Reads one record's object field by field; the first error sticks and ends the reading.
class In {
 public:
  // Keeps a reference to the JSON, which must outlive the reader. When the value is not an object
  // the error is set here, and the field calls that follow read nothing.
  In(const Json& j, ReadOptions o) : j_(j), o_(o) {
    if (!j.is_object()) err_ = core::Wrap(core::ErrJsonType, "a record must be an object");
  }

  In& Text(const char* k, std::string* out) {
    // Take does two jobs: it marks the key as known for the strict check, and it says no once an
    // error has been met.
    if (Take(k)) err_ = core::ReadString(j_, k, out);
    return *this;
  }
  In& Flag(const char* k, bool* out) {
    if (Take(k)) err_ = core::ReadBool(j_, k, out);
    return *this;
  }
  In& Int(const char* k, int64_t* out) {
    if (Take(k)) err_ = core::ReadInt(j_, k, out);
    return *this;
  }
  In& Real(const char* k, double* out) {
    if (Take(k)) err_ = core::ReadDouble(j_, k, out);
    return *this;
  }
  In& When(const char* k, core::Time* out) {
    const Json* v = Value(k);
    // A missing or null time leaves the target as it is.
    if (v == nullptr) return *this;
    if (!v->is_string()) {
      err_ = WrongType(k, "an RFC 3339 time");
      return *this;
    }
    const auto& text = v->get_ref<const std::string&>();
    // The text for the unset time is caught before parsing, the counterpart of TimeJson.
    if (text == kZeroTimeText) {
      *out = core::Time{};
      return *this;
    }
    auto t = core::ParseRFC3339(text);
    if (!t.ok()) {
      // Text that is no valid time is reported as a type error, with the parser's reason in the
      // message.
      err_ = core::Wrap(core::ErrJsonType, core::Format("field %q: %v", k, t.error()));
      return *this;
    }
    *out = *t;
    return *this;
  }
  In& Texts(const char* k, std::vector<std::string>* out) {
    // A missing key keeps the old list and a null empties it; Taken has dealt with both when it
    // returns false.
    if (!Taken(k, out)) return *this;
    err_ = core::ReadStringList(j_, k, out);
    return *this;
  }
  In& Reals(const char* k, std::vector<double>* out) {
    if (!Taken(k, out)) return *this;
    const Json* v = &j_.at(k);
    if (!v->is_array()) return Fail(WrongType(k, "an array of numbers"));
    out->clear();
    for (const Json& e : *v) {
      // Integers and fractions are both accepted. A bad element ends the reading with the list
      // partly filled, which is why a record is not to be used after an error.
      if (!e.is_number()) return Fail(WrongType(k, "an array of numbers"));
      out->push_back(e.get<double>());
    }
    return *this;
  }
  In& Table(const char* k, std::vector<std::vector<std::string>>* out) {
    if (!Taken(k, out)) return *this;
    const Json* v = &j_.at(k);
    if (!v->is_array()) return Fail(WrongType(k, "an array of text arrays"));
    out->clear();
    for (const Json& row : *v) {
      std::vector<std::string> cells;
      // A null row becomes an empty row, while a null cell inside a row is an error.
      if (!row.is_null()) {
        if (!row.is_array()) return Fail(WrongType(k, "an array of text arrays"));
        for (const Json& c : row) {
          if (!c.is_string()) return Fail(WrongType(k, "an array of text arrays"));
          cells.push_back(c.get<std::string>());
        }
      }
      out->push_back(std::move(cells));
    }
    return *this;
  }
  In& Counts(const char* k, std::map<std::string, int64_t>* out) {
    const Json* v = Value(k);
    if (v == nullptr) {
      // Value gives the same null pointer for a missing key and for a null one, so the key is
      // looked up again: present empties the map, missing keeps it. The object test guards the
      // lookup when the input was no object at all.
      if (j_.is_object() && j_.contains(k)) out->clear();  // null
      return *this;
    }
    if (!v->is_object()) return Fail(WrongType(k, "an object of counts"));
    out->clear();
    for (const auto& [name, n] : v->items()) {
      // Whole numbers only: 3 is read, 2.5 is an error.
      if (!n.is_number_integer()) return Fail(WrongType(k, "an object of counts"));
      (*out)[name] = n.get<int64_t>();
    }
    return *this;
  }
  template <typename T>
  In& List(const char* k, std::vector<T>* out) {
    // The old list is cleared after the array check, so a value of the wrong type leaves it as it
    // was.
    if (!Taken(k, out)) return *this;
    const Json* v = &j_.at(k);
    if (!v->is_array()) return Fail(WrongType(k, "an array"));
    out->clear();
    for (size_t i = 0; i < v->size(); ++i) {
      T e;
      // A null element is kept as a record with default values, so the later elements keep their
      // positions.
      if (!(*v)[i].is_null()) {
        if (Error e2 = FromJson((*v)[i], &e, o_)) {
          // Names the element, such as proposals[2], in front of the inner error.
          return Fail(InField(core::Format("%s[%d]", k, static_cast<int64_t>(i)), e2));
        }
      }
      out->push_back(std::move(e));
    }
    return *this;
  }
  template <typename T>
  In& Opt(const char* k, std::optional<T>* out) {
    // Looks the key up itself instead of using Value, because null and missing differ here: null
    // resets the optional, missing leaves it alone.
    if (!ok() || !j_.contains(k)) return *this;
    seen_.insert(k);
    const Json& v = j_.at(k);
    if (v.is_null()) {
      out->reset();
      return *this;
    }
    // Read into a new record, so the old value is replaced and not mixed with the new one, and a
    // failure leaves the old value in place.
    T e;
    if (Error e2 = FromJson(v, &e, o_)) return Fail(InField(k, e2));
    *out = std::move(e);
    return *this;
  }
  template <typename T>
  In& Record(const char* k, T* out) {
    const Json* v = Value(k);
    if (v == nullptr) return *this;
    // Reads straight into the target: members missing from the JSON keep the values they had,
    // unlike in Opt. A null leaves the whole record unchanged.
    if (Error e2 = FromJson(*v, out, o_)) return Fail(InField(k, e2));
    return *this;
  }

  Error Done() {
    // An earlier error wins over unknown keys. The walk below needs an object, and any other input
    // has already set the error.
    if (err_ || !o_.strict) return err_;
    for (const auto& item : j_.items()) {
      // A key is known when some call of the chain asked for it, whether or not it was present.
      // Each key of a record must therefore be read, or a strict reader refuses it.
      if (!seen_.count(item.key())) {
        return core::Wrap(core::ErrJsonUnknownField, core::Format("%q", item.key()));
      }
    }
    return err_;
  }

 private:
  bool ok() const { return !err_; }
  In& Fail(Error e) {
    err_ = std::move(e);
    return *this;
  }
  // Marks the key as known; true when reading should go on.
  bool Take(const char* k) {
    // After an error the key is not even marked; that does no harm, as Done then returns before it
    // looks at the marks.
    if (!ok()) return false;
    seen_.insert(k);
    return true;
  }
  // The member's value when present and not null (the key marked as known).
  const Json* Value(const char* k) {
    if (!Take(k)) return nullptr;
    auto it = j_.find(k);
    if (it == j_.end() || it->is_null()) return nullptr;
    // Points into the JSON itself, so it is good only as long as the JSON is.
    return &*it;
  }
  // For lists: a null member empties the list; true when a non-null member is there to read.
  template <typename L>
  bool Taken(const char* k, L* out) {
    // Three ways to false: an earlier error, a missing key that keeps the list, and a null that
    // empties it.
    if (!Take(k)) return false;
    auto it = j_.find(k);
    if (it == j_.end()) return false;
    if (it->is_null()) {
      out->clear();
      return false;
    }
    return true;
  }

  const Json& j_;
  ReadOptions o_;
  // Empty while all goes well; the first error stays and stops the later calls.
  Error err_;
  // The keys asked for so far, present in the JSON or not.
  std::set<std::string, std::less<>> seen_;
};

}  // namespace

// ---- Signals ----

Json ToJson(const MeetingSignal& v) {
  // Provider, title, transcript and time are written even when empty; the other keys appear only
  // with content. The same split between plain and *Omit calls runs through the records below.
  return Out()
      .Text("provider", v.Provider)
      .Text("title", v.Title)
      .TextsOmit("participants", v.Participants)
      .Text("transcript", v.Transcript)
      .When("recorded_at", v.RecordedAt)
      .TextOmit("origin_url", v.OriginURL)
      .TextsOmit("action_items", v.ActionItems)
      .Done();
}

// Each writer has a reader with the same keys. A key written but not read here would make a strict
// reader refuse the engine's own output. The order of the calls decides which of several errors is
// reported.
Error FromJson(const Json& j, MeetingSignal* out, ReadOptions o) {
  return In(j, o)
      .Text("provider", &out->Provider)
      .Text("title", &out->Title)
      .Texts("participants", &out->Participants)
      .Text("transcript", &out->Transcript)
      .When("recorded_at", &out->RecordedAt)
      .Text("origin_url", &out->OriginURL)
      .Texts("action_items", &out->ActionItems)
      .Done();
}

// The three flags appear only when true, so a plain received message carries none of them.
Json ToJson(const EmailSignal& v) {
  return Out()
      .Text("provider", v.Provider)
      .Text("subject", v.Subject)
      .Text("sender", v.Sender)
      .TextsOmit("recipients", v.Recipients)
      .Text("snippet", v.Snippet)
      .TextOmit("sent_body", v.SentBody)
      .When("received_at", v.ReceivedAt)
      .TextOmit("origin_url", v.OriginURL)
      .FlagOmit("has_deadline", v.HasDeadline)
      .FlagOmit("is_unreplied", v.IsUnreplied)
      .FlagOmit("is_sent", v.IsSent)
      .Done();
}

// Reads the optional keys with the same calls as the fixed ones, since a missing key is no error
// for a flag or a list.
Error FromJson(const Json& j, EmailSignal* out, ReadOptions o) {
  return In(j, o)
      .Text("provider", &out->Provider)
      .Text("subject", &out->Subject)
      .Text("sender", &out->Sender)
      .Texts("recipients", &out->Recipients)
      .Text("snippet", &out->Snippet)
      .Text("sent_body", &out->SentBody)
      .When("received_at", &out->ReceivedAt)
      .Text("origin_url", &out->OriginURL)
      .Flag("has_deadline", &out->HasDeadline)
      .Flag("is_unreplied", &out->IsUnreplied)
      .Flag("is_sent", &out->IsSent)
      .Done();
}

Json ToJson(const ChatSignal& v) {
  return Out()
      .Text("provider", v.Provider)
      .Text("channel", v.Channel)
      .Text("sender", v.Sender)
      .Text("text", v.Text)
      .When("sent_at", v.SentAt)
      .TextOmit("origin_url", v.OriginURL)
      .FlagOmit("mentions_user", v.MentionsUser)
      .Done();
}

Error FromJson(const Json& j, ChatSignal* out, ReadOptions o) {
  return In(j, o)
      .Text("provider", &out->Provider)
      .Text("channel", &out->Channel)
      .Text("sender", &out->Sender)
      .Text("text", &out->Text)
      .When("sent_at", &out->SentAt)
      .Text("origin_url", &out->OriginURL)
      .Flag("mentions_user", &out->MentionsUser)
      .Done();
}

// Title and the two times are the fixed part. An event without a set start still has a start_at
// key, with the text for the unset time.
Json ToJson(const CalendarSignal& v) {
  return Out()
      .TextOmit("series_id", v.SeriesID)
      .TextOmit("rrule", v.RRule)
      .Text("title", v.Title)
      .TextOmit("organizer", v.Organizer)
      .TextsOmit("attendees", v.Attendees)
      .When("start_at", v.StartAt)
      .When("end_at", v.EndAt)
      .TextOmit("provider", v.Provider)
      .Done();
}

Error FromJson(const Json& j, CalendarSignal* out, ReadOptions o) {
  return In(j, o)
      .Text("series_id", &out->SeriesID)
      .Text("rrule", &out->RRule)
      .Text("title", &out->Title)
      .Text("organizer", &out->Organizer)
      .Texts("attendees", &out->Attendees)
      .When("start_at", &out->StartAt)
      .When("end_at", &out->EndAt)
      .Text("provider", &out->Provider)
      .Done();
}

Json ToJson(const BrowserVisitSignal& v) {
  return Out().Text("url", v.URL).TextOmit("title", v.Title).When("visited_at", v.VisitedAt).Done();
}

Error FromJson(const Json& j, BrowserVisitSignal* out, ReadOptions o) {
  return In(j, o)
      .Text("url", &out->URL)
      .Text("title", &out->Title)
      .When("visited_at", &out->VisitedAt)
      .Done();
}

Json ToJson(const BrowserDownloadSignal& v) {
  return Out()
      .Text("filename", v.Filename)
      .TextOmit("source_url", v.SourceURL)
      .When("downloaded_at", v.DownloadedAt)
      .Done();
}

Error FromJson(const Json& j, BrowserDownloadSignal* out, ReadOptions o) {
  return In(j, o)
      .Text("filename", &out->Filename)
      .Text("source_url", &out->SourceURL)
      .When("downloaded_at", &out->DownloadedAt)
      .Done();
}

// The keys of visits and downloads differ from the member names; readers of the document depend on
// the keys. With nothing harvested the result is {}.
Json ToJson(const BrowserSignals& v) {
  return Out()
      .ListOmit("meetings", v.Meetings)
      .ListOmit("emails", v.Emails)
      .ListOmit("chats", v.Chats)
      .ListOmit("calendar_events", v.CalendarEvents)
      .ListOmit("chrome_visits", v.BrowserVisits)
      .ListOmit("chrome_downloads", v.BrowserDownloads)
      .TextsOmit("connected_tools", v.ConnectedTools)
      .TextOmit("user_pain_goal", v.UserPainGoal)
      .Done();
}

// ReadBrowserSignalsInto holds the same eight keys in a table of its own. A field added here must
// be added there too, or that reader takes it for an unknown key.
Error FromJson(const Json& j, BrowserSignals* out, ReadOptions o) {
  return In(j, o)
      .List("meetings", &out->Meetings)
      .List("emails", &out->Emails)
      .List("chats", &out->Chats)
      .List("calendar_events", &out->CalendarEvents)
      .List("chrome_visits", &out->BrowserVisits)
      .List("chrome_downloads", &out->BrowserDownloads)
      .Texts("connected_tools", &out->ConnectedTools)
      .Text("user_pain_goal", &out->UserPainGoal)
      .Done();
}

// ---- Harness ----

Json ToJson(const LocalRepoInfo& v) {
  // Name and path are the fixed part; branches, commits, entries and issues show up only when
  // there are some.
  return Out()
      .Text("name", v.Name)
      .Text("path", v.Path)
      .TextOmit("active_branch", v.ActiveBranch)
      .TextOmit("staging_branch", v.StagingBranch)
      .TextsOmit("branches", v.Branches)
      .TextsOmit("recent_commits", v.RecentCommits)
      .TextsOmit("top_entries", v.TopEntries)
      .TextsOmit("open_issues", v.OpenIssues)
      .Done();
}

Error FromJson(const Json& j, LocalRepoInfo* out, ReadOptions o) {
  return In(j, o)
      .Text("name", &out->Name)
      .Text("path", &out->Path)
      .Text("active_branch", &out->ActiveBranch)
      .Text("staging_branch", &out->StagingBranch)
      .Texts("branches", &out->Branches)
      .Texts("recent_commits", &out->RecentCommits)
      .Texts("top_entries", &out->TopEntries)
      .Texts("open_issues", &out->OpenIssues)
      .Done();
}

// The count is written even at zero, while the flag appears only when true.
Json ToJson(const TeamRoleHint& v) {
  return Out()
      .Text("person", v.Person)
      .Text("role_guess", v.RoleGuess)
      .Int("touch_count", v.TouchCount)
      .TextsOmit("evidence", v.Evidence)
      .FlagOmit("is_internal", v.IsInternal)
      .Done();
}

Error FromJson(const Json& j, TeamRoleHint* out, ReadOptions o) {
  return In(j, o)
      .Text("person", &out->Person)
      .Text("role_guess", &out->RoleGuess)
      .Int("touch_count", &out->TouchCount)
      .Texts("evidence", &out->Evidence)
      .Flag("is_internal", &out->IsInternal)
      .Done();
}

// Repositories and roles are nested records and go through their own writers. The time is the one
// key that is written in every case.
Json ToJson(const CompanyHarness& v) {
  return Out()
      .TextOmit("internal_domain", v.InternalDomain)
      .TextsOmit("external_domains", v.ExternalDomains)
      .ListOmit("local_repos", v.LocalRepos)
      .TextsOmit("active_tools", v.ActiveTools)
      .ListOmit("team_roles", v.TeamRoles)
      .TextsOmit("topic_vocabulary", v.TopicVocabulary)
      .When("generated_at", v.GeneratedAt)
      .Done();
}

Error FromJson(const Json& j, CompanyHarness* out, ReadOptions o) {
  return In(j, o)
      .Text("internal_domain", &out->InternalDomain)
      .Texts("external_domains", &out->ExternalDomains)
      .List("local_repos", &out->LocalRepos)
      .Texts("active_tools", &out->ActiveTools)
      .List("team_roles", &out->TeamRoles)
      .Texts("topic_vocabulary", &out->TopicVocabulary)
      .When("generated_at", &out->GeneratedAt)
      .Done();
}

// The role archetype and label are written even when empty, unlike the address and the name.
Json ToJson(const UserHarness& v) {
  return Out()
      .TextOmit("user_email", v.UserEmail)
      .TextOmit("user_name", v.UserName)
      .Text("role_archetype", v.RoleArchetype)
      .Text("role_label", v.RoleLabel)
      .ListOmit("owned_repos", v.OwnedRepos)
      .TextsOmit("owned_workbooks", v.OwnedWorkbooks)
      .TextsOmit("primary_work_loops", v.PrimaryWorkLoops)
      .TextsOmit("active_tools", v.ActiveTools)
      .When("generated_at", v.GeneratedAt)
      .Done();
}

Error FromJson(const Json& j, UserHarness* out, ReadOptions o) {
  return In(j, o)
      .Text("user_email", &out->UserEmail)
      .Text("user_name", &out->UserName)
      .Text("role_archetype", &out->RoleArchetype)
      .Text("role_label", &out->RoleLabel)
      .List("owned_repos", &out->OwnedRepos)
      .Texts("owned_workbooks", &out->OwnedWorkbooks)
      .Texts("primary_work_loops", &out->PrimaryWorkLoops)
      .Texts("active_tools", &out->ActiveTools)
      .When("generated_at", &out->GeneratedAt)
      .Done();
}

// ---- Behavioural signals and workflow specifications ----

Json ToJson(const ExtractedSignal& v) {
  // The timestamp is a real time here, so an unset one is written with the fixed text.
  // SignalReceipt below holds the same key as plain text.
  return Out()
      .Text("id", v.ID)
      .Text("signal_kind", v.SignalKind)
      .Text("source_kind", v.SourceKind)
      .Text("provider", v.Provider)
      .Text("title", v.Title)
      .Text("location", v.Location)
      .TextOmit("actor", v.Actor)
      .When("timestamp", v.Timestamp)
      .Text("verbatim_quote", v.VerbatimQuote)
      .Text("matched_rule", v.MatchedRule)
      .Text("visibility_scope", v.VisibilityScope)
      .Real("confidence", v.Confidence)
      .TextsOmit("entities", v.Entities)
      .TextsOmit("topics", v.Topics)
      .TextOmit("linked_repo", v.LinkedRepo)
      .TextOmit("linked_file", v.LinkedFile)
      .Done();
}

Error FromJson(const Json& j, ExtractedSignal* out, ReadOptions o) {
  return In(j, o)
      .Text("id", &out->ID)
      .Text("signal_kind", &out->SignalKind)
      .Text("source_kind", &out->SourceKind)
      .Text("provider", &out->Provider)
      .Text("title", &out->Title)
      .Text("location", &out->Location)
      .Text("actor", &out->Actor)
      .When("timestamp", &out->Timestamp)
      .Text("verbatim_quote", &out->VerbatimQuote)
      .Text("matched_rule", &out->MatchedRule)
      .Text("visibility_scope", &out->VisibilityScope)
      .Real("confidence", &out->Confidence)
      .Texts("entities", &out->Entities)
      .Texts("topics", &out->Topics)
      .Text("linked_repo", &out->LinkedRepo)
      .Text("linked_file", &out->LinkedFile)
      .Done();
}

// Shares most keys with ExtractedSignal but has no entities, topics or links, and its timestamp is
// text that is left out when empty.
Json ToJson(const SignalReceipt& v) {
  return Out()
      .Text("id", v.ID)
      .Text("signal_kind", v.SignalKind)
      .Text("source_kind", v.SourceKind)
      .Text("provider", v.Provider)
      .Text("title", v.Title)
      .Text("location", v.Location)
      .TextOmit("actor", v.Actor)
      .TextOmit("timestamp", v.Timestamp)
      .Text("verbatim_quote", v.VerbatimQuote)
      .Text("matched_rule", v.MatchedRule)
      .Text("visibility_scope", v.VisibilityScope)
      .Real("confidence", v.Confidence)
      .Done();
}

// The timestamp is taken as it stands, without a check that it is a valid time.
Error FromJson(const Json& j, SignalReceipt* out, ReadOptions o) {
  return In(j, o)
      .Text("id", &out->ID)
      .Text("signal_kind", &out->SignalKind)
      .Text("source_kind", &out->SourceKind)
      .Text("provider", &out->Provider)
      .Text("title", &out->Title)
      .Text("location", &out->Location)
      .Text("actor", &out->Actor)
      .Text("timestamp", &out->Timestamp)
      .Text("verbatim_quote", &out->VerbatimQuote)
      .Text("matched_rule", &out->MatchedRule)
      .Text("visibility_scope", &out->VisibilityScope)
      .Real("confidence", &out->Confidence)
      .Done();
}

// The evidence id is the one optional key; the other three are written even when empty.
Json ToJson(const WorkflowSourceBinding& v) {
  return Out()
      .Text("kind", v.Kind)
      .Text("label", v.Label)
      .Text("locator", v.Locator)
      .TextOmit("evidence_id", v.EvidenceID)
      .Done();
}

Error FromJson(const Json& j, WorkflowSourceBinding* out, ReadOptions o) {
  return In(j, o)
      .Text("kind", &out->Kind)
      .Text("label", &out->Label)
      .Text("locator", &out->Locator)
      .Text("evidence_id", &out->EvidenceID)
      .Done();
}

Json ToJson(const WorkflowStepSpec& v) {
  return Out()
      .Text("id", v.ID)
      .Text("verb", v.Verb)
      .Text("summary", v.Summary)
      .TextOmit("tool", v.Tool)
      .TextOmit("evidence_id", v.EvidenceID)
      .Done();
}

Error FromJson(const Json& j, WorkflowStepSpec* out, ReadOptions o) {
  return In(j, o)
      .Text("id", &out->ID)
      .Text("verb", &out->Verb)
      .Text("summary", &out->Summary)
      .Text("tool", &out->Tool)
      .Text("evidence_id", &out->EvidenceID)
      .Done();
}

// Sources and steps are written as [] when empty, so a consumer finds the arrays in every
// specification; recipients and rules may be missing.
Json ToJson(const MendableWorkflowKnown& v) {
  return Out()
      .Text("trigger_summary", v.TriggerSummary)
      .List("sources", v.Sources)
      .List("steps", v.Steps)
      .Text("approval_mode", v.ApprovalMode)
      .Text("output_artifact", v.OutputArtifact)
      .TextsOmit("recipients", v.Recipients)
      .TextsOmit("rules", v.Rules)
      .Done();
}

Error FromJson(const Json& j, MendableWorkflowKnown* out, ReadOptions o) {
  return In(j, o)
      .Text("trigger_summary", &out->TriggerSummary)
      .List("sources", &out->Sources)
      .List("steps", &out->Steps)
      .Text("approval_mode", &out->ApprovalMode)
      .Text("output_artifact", &out->OutputArtifact)
      .Texts("recipients", &out->Recipients)
      .Texts("rules", &out->Rules)
      .Done();
}

// Blocking is written as true or false, not left out, so a slot states it openly. The default and
// the resolved value are missing until they have text.
Json ToJson(const OpenSlot& v) {
  return Out()
      .Text("id", v.ID)
      .Text("kind", v.Kind)
      .Text("status", v.Status)
      .Flag("blocking", v.Blocking)
      .Text("question", v.Question)
      .TextOmit("default_value", v.DefaultValue)
      .TextOmit("resolved_value", v.ResolvedValue)
      .TextsOmit("options", v.Options)
      .TextsOmit("evidence_ids", v.EvidenceIDs)
      .Done();
}

Error FromJson(const Json& j, OpenSlot* out, ReadOptions o) {
  return In(j, o)
      .Text("id", &out->ID)
      .Text("kind", &out->Kind)
      .Text("status", &out->Status)
      .Flag("blocking", &out->Blocking)
      .Text("question", &out->Question)
      .Text("default_value", &out->DefaultValue)
      .Text("resolved_value", &out->ResolvedValue)
      .Texts("options", &out->Options)
      .Texts("evidence_ids", &out->EvidenceIDs)
      .Done();
}

// The known part is written through its own writer and put in raw, so it is present as an object
// even when nothing in it is filled. The three lists are written even when empty.
Json ToJson(const MendableWorkflowSpec& v) {
  return Out()
      .Int("schema_version", v.SchemaVersion)
      .Text("maturity", v.Maturity)
      .Texts("primary_signals", v.PrimarySignals)
      .Raw("known", ToJson(v.Known))
      .List("open_slots", v.OpenSlots)
      .List("signal_receipts", v.SignalReceipts)
      .Text("autonomy_wall", v.AutonomyWall)
      .Int("mend_count", v.MendCount)
      .TextOmit("last_mend_note", v.LastMendNote)
      .Done();
}

// The known part is read in place: when it is missing or null, the record keeps what it had. An
// error inside it is reported under the field "known".
Error FromJson(const Json& j, MendableWorkflowSpec* out, ReadOptions o) {
  return In(j, o)
      .Int("schema_version", &out->SchemaVersion)
      .Text("maturity", &out->Maturity)
      .Texts("primary_signals", &out->PrimarySignals)
      .Record("known", &out->Known)
      .List("open_slots", &out->OpenSlots)
      .List("signal_receipts", &out->SignalReceipts)
      .Text("autonomy_wall", &out->AutonomyWall)
      .Int("mend_count", &out->MendCount)
      .Text("last_mend_note", &out->LastMendNote)
      .Done();
}

// ---- The brief ----

Json ToJson(const JobProfile& v) {
  // Files and threads are counted even at zero, while the meetings count is left out at zero.
  return Out()
      .Text("role_label", v.RoleLabel)
      .Text("summary", v.Summary)
      .Texts("top_tools", v.TopTools)
      .Int("recurring_files_count", v.RecurringFilesCount)
      .Int("threads_analyzed", v.ThreadsAnalyzed)
      .IntOmit("meetings_analyzed", v.MeetingsAnalyzed)
      .When("generated_at", v.GeneratedAt)
      .FlagOmit("generated_by_llm", v.GeneratedByLLM)
      .TextOmit("model", v.Model)
      .Done();
}

Error FromJson(const Json& j, JobProfile* out, ReadOptions o) {
  return In(j, o)
      .Text("role_label", &out->RoleLabel)
      .Text("summary", &out->Summary)
      .Texts("top_tools", &out->TopTools)
      .Int("recurring_files_count", &out->RecurringFilesCount)
      .Int("threads_analyzed", &out->ThreadsAnalyzed)
      .Int("meetings_analyzed", &out->MeetingsAnalyzed)
      .When("generated_at", &out->GeneratedAt)
      .Flag("generated_by_llm", &out->GeneratedByLLM)
      .Text("model", &out->Model)
      .Done();
}

// Four plain texts, each written even when empty.
Json ToJson(const Receipt& v) {
  return Out()
      .Text("kind", v.Kind)
      .Text("title", v.Title)
      .Text("location", v.Location)
      .Text("detail", v.Detail)
      .Done();
}

Error FromJson(const Json& j, Receipt* out, ReadOptions o) {
  return In(j, o)
      .Text("kind", &out->Kind)
      .Text("title", &out->Title)
      .Text("location", &out->Location)
      .Text("detail", &out->Detail)
      .Done();
}

Json ToJson(const ProposalMetric& v) {
  return Out().Text("label", v.Label).Text("value", v.Value).Done();
}

Error FromJson(const Json& j, ProposalMetric* out, ReadOptions o) {
  return In(j, o).Text("label", &out->Label).Text("value", &out->Value).Done();
}

Json ToJson(const WorkProposal& v) {
  // Built ahead of the chain, because there is no builder call for a map of counts; it is added
  // further down only when it has entries.
  Json breakdown = Json::object();
  for (const auto& [kind, n] : v.SignalBreakdown) breakdown[kind] = n;
  // A named builder instead of one chain, since the breakdown is added by a condition and its
  // place is between spec and score.
  Out out;
  out.Text("id", v.ID)
      .Text("kind", v.Kind)
      .Text("title", v.Title)
      .Text("summary", v.Summary)
      .Text("why_spotted", v.WhySpotted)
      .Text("cadence", v.Cadence)
      .Text("action_prompt", v.ActionPrompt)
      .TextOmit("draft_preview", v.DraftPreview)
      .TextOmit("primary_file", v.PrimaryFile)
      .TextOmit("source_label", v.SourceLabel)
      .ListOmit("metrics", v.Metrics)
      .List("receipts", v.Receipts)
      .Opt("spec", v.Spec);
  if (!v.SignalBreakdown.empty()) out.Raw("signal_breakdown", std::move(breakdown));
  return out.Real("score", v.Score).Real("confidence", v.Confidence).Done();
}

// Opt and Counts both take null as a wish to empty the field, and leave it alone when the key is
// missing.
Error FromJson(const Json& j, WorkProposal* out, ReadOptions o) {
  return In(j, o)
      .Text("id", &out->ID)
      .Text("kind", &out->Kind)
      .Text("title", &out->Title)
      .Text("summary", &out->Summary)
      .Text("why_spotted", &out->WhySpotted)
      .Text("cadence", &out->Cadence)
      .Text("action_prompt", &out->ActionPrompt)
      .Text("draft_preview", &out->DraftPreview)
      .Text("primary_file", &out->PrimaryFile)
      .Text("source_label", &out->SourceLabel)
      .List("metrics", &out->Metrics)
      .List("receipts", &out->Receipts)
      .Opt("spec", &out->Spec)
      .Counts("signal_breakdown", &out->SignalBreakdown)
      .Real("score", &out->Score)
      .Real("confidence", &out->Confidence)
      .Done();
}

// Id, kind, title and scope_or_draft are the fixed part. The rest depends on the kind of item and
// is left out when empty.
Json ToJson(const InboxApprovalItem& v) {
  return Out()
      .Text("id", v.ID)
      .Text("kind", v.Kind)
      .Text("title", v.Title)
      .TextOmit("target_repo", v.TargetRepo)
      .TextOmit("target_repo_path", v.TargetRepoPath)
      .TextOmit("staging_branch", v.StagingBranch)
      .TextOmit("meeting_or_thread", v.MeetingOrThread)
      .TextOmit("recipient", v.Recipient)
      .TextOmit("verbatim_quote", v.VerbatimQuote)
      .Text("scope_or_draft", v.ScopeOrDraft)
      .TextsOmit("acceptance_criteria", v.AcceptanceCriteria)
      .TextOmit("on_approve", v.OnApprove)
      .Done();
}

Error FromJson(const Json& j, InboxApprovalItem* out, ReadOptions o) {
  return In(j, o)
      .Text("id", &out->ID)
      .Text("kind", &out->Kind)
      .Text("title", &out->Title)
      .Text("target_repo", &out->TargetRepo)
      .Text("target_repo_path", &out->TargetRepoPath)
      .Text("staging_branch", &out->StagingBranch)
      .Text("meeting_or_thread", &out->MeetingOrThread)
      .Text("recipient", &out->Recipient)
      .Text("verbatim_quote", &out->VerbatimQuote)
      .Text("scope_or_draft", &out->ScopeOrDraft)
      .Texts("acceptance_criteria", &out->AcceptanceCriteria)
      .Text("on_approve", &out->OnApprove)
      .Done();
}

// ---- The tour ----

Json ToJson(const TourInboxSample& v) {
  // The three drafts' keys are written even when empty; the noise subjects, the effort summary and
  // the receipts are not.
  return Out()
      .Text("recipient", v.Recipient)
      .Text("subject", v.Subject)
      .TextsOmit("noise_subjects", v.NoiseSubjects)
      .Text("default_draft", v.DefaultDraft)
      .Text("shorter_draft", v.ShorterDraft)
      .Text("detail_chip", v.DetailChip)
      .Text("detail_draft", v.DetailDraft)
      .TextOmit("effort_summary", v.EffortSummary)
      .TextsOmit("source_receipts", v.SourceReceipts)
      .FlagOmit("is_retrospective", v.IsRetrospective)
      .Done();
}

Error FromJson(const Json& j, TourInboxSample* out, ReadOptions o) {
  return In(j, o)
      .Text("recipient", &out->Recipient)
      .Text("subject", &out->Subject)
      .Texts("noise_subjects", &out->NoiseSubjects)
      .Text("default_draft", &out->DefaultDraft)
      .Text("shorter_draft", &out->ShorterDraft)
      .Text("detail_chip", &out->DetailChip)
      .Text("detail_draft", &out->DetailDraft)
      .Text("effort_summary", &out->EffortSummary)
      .Texts("source_receipts", &out->SourceReceipts)
      .Flag("is_retrospective", &out->IsRetrospective)
      .Done();
}

// Every key is written, the steps as [] when there are none.
Json ToJson(const TourTaskSample& v) {
  return Out()
      .Text("one_off_prompt", v.OneOffPrompt)
      .Text("recurring_title", v.RecurringTitle)
      .Text("source_label", v.SourceLabel)
      .Text("cadence_label", v.CadenceLabel)
      .Texts("steps", v.Steps)
      .Text("outcome_line", v.OutcomeLine)
      .Done();
}

Error FromJson(const Json& j, TourTaskSample* out, ReadOptions o) {
  return In(j, o)
      .Text("one_off_prompt", &out->OneOffPrompt)
      .Text("recurring_title", &out->RecurringTitle)
      .Text("source_label", &out->SourceLabel)
      .Text("cadence_label", &out->CadenceLabel)
      .Texts("steps", &out->Steps)
      .Text("outcome_line", &out->OutcomeLine)
      .Done();
}

Json ToJson(const TourSpreadsheetSample& v) {
  // Built in stages, because numbers and rows of text have no builder call of their own and are
  // left out when empty.
  Out out;
  out.Text("title", v.Title)
      .Text("file_name", v.FileName)
      .List("kpis", v.KPIs)
      .ListOmit("preview_kpis", v.PreviewKPIs)
      .TextsOmit("chart_labels", v.ChartLabels);
  if (!v.ChartValues.empty()) {
    Json values = Json::array();
    // The values follow the order of the chart labels' own list; nothing here checks that the two
    // lists have the same length.
    for (double d : v.ChartValues) values.push_back(d);
    out.Raw("chart_values", std::move(values));
  }
  out.TextsOmit("sample_headers", v.SampleHeaders);
  if (!v.SampleRows.empty()) {
    Json rows = Json::array();
    // An empty row inside a non-empty table is written as [], so the row positions stay.
    for (const auto& row : v.SampleRows) rows.push_back(TextArray(row));
    out.Raw("sample_rows", std::move(rows));
  }
  return out.TextOmit("source_receipt", v.SourceReceipt).Done();
}

// Reals and Table read back the two arrays that the writer builds by hand.
Error FromJson(const Json& j, TourSpreadsheetSample* out, ReadOptions o) {
  return In(j, o)
      .Text("title", &out->Title)
      .Text("file_name", &out->FileName)
      .List("kpis", &out->KPIs)
      .List("preview_kpis", &out->PreviewKPIs)
      .Texts("chart_labels", &out->ChartLabels)
      .Reals("chart_values", &out->ChartValues)
      .Texts("sample_headers", &out->SampleHeaders)
      .Table("sample_rows", &out->SampleRows)
      .Text("source_receipt", &out->SourceReceipt)
      .Done();
}

Json ToJson(const TourHuddleSample& v) {
  return Out()
      .Texts("teammates", v.Teammates)
      .Text("topic_quote", v.TopicQuote)
      .Text("followup_action", v.FollowupAction)
      .Done();
}

Error FromJson(const Json& j, TourHuddleSample* out, ReadOptions o) {
  return In(j, o)
      .Texts("teammates", &out->Teammates)
      .Text("topic_quote", &out->TopicQuote)
      .Text("followup_action", &out->FollowupAction)
      .Done();
}

// A sample that was not made leaves no key. A tour with no samples and no reason is written as {}.
Json ToJson(const TourPersonalization& v) {
  return Out()
      .Opt("inbox", v.Inbox)
      .Opt("task", v.Task)
      .Opt("spreadsheet", v.Spreadsheet)
      .Opt("huddle", v.Huddle)
      .TextOmit("abstention_reason", v.AbstentionReason)
      .Done();
}

// A sample given as null is reset, and one that is missing is left as it was.
Error FromJson(const Json& j, TourPersonalization* out, ReadOptions o) {
  return In(j, o)
      .Opt("inbox", &out->Inbox)
      .Opt("task", &out->Task)
      .Opt("spreadsheet", &out->Spreadsheet)
      .Opt("huddle", &out->Huddle)
      .Text("abstention_reason", &out->AbstentionReason)
      .Done();
}

// The outermost record: profile and scan are present in every brief, while the two harnesses and
// the tour appear only when set. The scan is written by the file-access module, called by its full
// name.
Json ToJson(const DiscoveryBrief& v) {
  return Out()
      .Text("run_id", v.RunID)
      .Raw("profile", ToJson(v.Profile))
      .Opt("company_harness", v.Company)
      .Opt("user_harness", v.User)
      .ListOmit("signals", v.Signals)
      .Raw("scan", localfs::ToJson(v.Scan))
      .List("proposals", v.Proposals)
      .ListOmit("inbox_approval_items", v.InboxApprovalItems)
      .Opt("tour_personalization", v.Tour)
      .Int("elapsed_ms", v.ElapsedMs)
      .When("ready_at", v.ReadyAt)
      .Done();
}

// The scan goes through the small overload near the top, so strict applies to the brief and to its
// other records but is not passed into the scan.
Error FromJson(const Json& j, DiscoveryBrief* out, ReadOptions o) {
  return In(j, o)
      .Text("run_id", &out->RunID)
      .Record("profile", &out->Profile)
      .Opt("company_harness", &out->Company)
      .Opt("user_harness", &out->User)
      .List("signals", &out->Signals)
      .Record("scan", &out->Scan)
      .List("proposals", &out->Proposals)
      .List("inbox_approval_items", &out->InboxApprovalItems)
      .Opt("tour_personalization", &out->Tour)
      .Int("elapsed_ms", &out->ElapsedMs)
      .When("ready_at", &out->ReadyAt)
      .Done();
}

// Every key is written in each report, with zero counts and done as false included, so a receiver
// needs no defaults.
Json ToJson(const EngineProgress& v) {
  return Out()
      .Text("run_id", v.RunID)
      .Text("stage", v.Stage)
      .Text("detail", v.Detail)
      .Int("files_scanned", v.FilesScanned)
      .Int("threads_analyzed", v.ThreadsAnalyzed)
      .Int("proposals_found", v.ProposalsFound)
      .Int("elapsed_ms", v.ElapsedMs)
      .Flag("done", v.Done)
      .Done();
}

Error FromJson(const Json& j, EngineProgress* out, ReadOptions o) {
  return In(j, o)
      .Text("run_id", &out->RunID)
      .Text("stage", &out->Stage)
      .Text("detail", &out->Detail)
      .Int("files_scanned", &out->FilesScanned)
      .Int("threads_analyzed", &out->ThreadsAnalyzed)
      .Int("proposals_found", &out->ProposalsFound)
      .Int("elapsed_ms", &out->ElapsedMs)
      .Flag("done", &out->Done)
      .Done();
}

// ---- Whole documents ----

namespace {

// Parses the whole text into one JSON tree and reads the record from it. The record is local and
// returned only on success, so a half-read one does not reach the caller.
template <typename T>
core::Result<T> ReadDocument(std::string_view text, ReadOptions o) {
  // Tested before parsing, since the parsed tree takes far more room than the text.
  if (text.size() > kMaxRecordJsonBytes) {
    return core::Wrap(core::ErrJsonSyntax, "document larger than the reader's limit");
  }
  // Repeated keys are an error rather than a silent choice of one. The depth of 64 is the total
  // that the piecewise reader below keeps to as well: it parses field values at 63 and list
  // elements at 62, as one and two levels already stand above them.
  auto j = core::ParseJson(text, {.refuse_duplicate_keys = true, .max_depth = 64});
  if (!j.ok()) return j.error();
  T out;
  if (Error e = FromJson(*j, &out, o)) return e;
  return out;
}

}  // namespace

namespace {

// ---- A signals document read a record at a time ----

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds the extent of each value of the document's top-level object, and of each element of
// its arrays, without reading them: the parser then reads every piece on its own. Only the
// structure between the pieces is checked here; a piece that is not JSON fails its parse.
class PieceScanner {
 public:
  // Holds a view and hands out views into the same text, so the text must outlive the scanner and
  // its pieces.
  explicit PieceScanner(std::string_view text) : t_(text) {}

  void Space() {
    while (p_ < t_.size() && IsJsonSpace(t_[p_])) ++p_;
  }
  // Moves on only when the character matches, so a caller can try one mark after another.
  bool Eat(char c) {
    if (p_ >= t_.size() || t_[p_] != c) return false;
    ++p_;
    return true;
  }
  bool AtEnd() const { return p_ == t_.size(); }
  // Gives a zero byte at the end, which spares the caller a separate end check.
  char Peek() const { return p_ < t_.size() ? t_[p_] : '\0'; }

  // The value starting here: a string, an object or an array to its closing mark, or a word
  // or number to the next delimiter.
  bool Value(std::string_view* out) {
    const size_t begin = p_;
    if (p_ >= t_.size()) return false;
    const char c = t_[p_];
    if (c == '"') {
      if (!SkipString()) return false;
    } else if (c == '{' || c == '[') {
      // Counts braces and brackets alike: {"a":[1]} runs 1, 2, 1, 0 and ends there. A mismatched
      // pair passes here and is left for the parse of the piece to refuse.
      size_t depth = 0;
      while (p_ < t_.size()) {
        const char d = t_[p_];
        // Strings are stepped over whole, so a bracket inside quotes does not count. The scan
        // position is already past the string, hence the continue.
        if (d == '"') {
          if (!SkipString()) return false;
          continue;
        }
        ++p_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          // Cannot go below zero: the first character is an opening mark, and the loop ends on
          // reaching zero.
          if (--depth == 0) break;
        }
      }
      // The text ended before the closing mark.
      if (depth != 0) return false;
    } else {
      // A colon is no delimiter here, so a malformed word such as tru:e stays in one piece and
      // fails its parse.
      while (p_ < t_.size() && !IsJsonSpace(t_[p_]) && t_[p_] != ',' && t_[p_] != '}' &&
             t_[p_] != ']') {
        ++p_;
      }
      // A delimiter stands where a value should be, as in [,1] or after a trailing comma.
      if (p_ == begin) return false;
    }
    *out = t_.substr(begin, p_ - begin);
    return true;
  }

 private:
  bool SkipString() {
    ++p_;  // the opening quote
    while (p_ < t_.size()) {
      const char c = t_[p_++];
      if (c == '\\') {
        ++p_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }

  std::string_view t_;
  size_t p_ = 0;
};

// One message for each break in the structure between the pieces; errors inside a piece come from
// its own parse.
Error PieceSyntax() { return core::Wrap(core::ErrJsonSyntax, "malformed signals document"); }

// Reads the elements of one list field and hands each over; null elements are empty records,
// as the whole-document reader gives them.
template <typename T, typename Give>
Error ReadListPieces(const char* key, std::string_view value, ReadOptions o, Give give) {
  // A null list hands over nothing, which matches the whole-record reader, where null empties the
  // list.
  if (value == "null") return {};
  PieceScanner s(value);
  if (!s.Eat('[')) {
    // Not an array: the field's own reader says what is wrong with it.
    auto v = core::ParseJson(value, {.refuse_duplicate_keys = true, .max_depth = 63});
    if (!v.ok()) return v.error();
    BrowserSignals scratch;
    // Puts the value back under its key and lets the BrowserSignals reader refuse it, so the
    // message is the same as when the document is read whole. The scratch record is thrown away.
    return FromJson(Json::object({{key, std::move(*v)}}), &scratch, o);
  }
  s.Space();
  // The piece was cut at its closing bracket, so nothing can follow an empty array.
  if (s.Eat(']')) return {};
  for (int64_t i = 0;; ++i) {
    std::string_view piece;
    // Also catches a trailing comma: after [1, the next character is the closing bracket, which
    // gives an empty word.
    if (!s.Value(&piece)) return PieceSyntax();
    // The top-level object and this array stand above the element.
    auto v = core::ParseJson(piece, {.refuse_duplicate_keys = true, .max_depth = 62});
    const std::string field = core::Format("%s[%d]", key, i);
    if (!v.ok()) return InField(field, v.error());
    T record;
    // A null element skips the reading and is handed over with default values.
    if (!v->is_null()) {
      if (Error e = FromJson(*v, &record, o)) return InField(field, e);
    }
    // Handed over before the next element is parsed, so one parsed element is held at a time. When
    // a later element fails, the earlier ones have already reached the receiver.
    give(std::move(record));
    s.Space();
    if (s.Eat(',')) {
      s.Space();
      continue;
    }
    if (!s.Eat(']')) return PieceSyntax();
    s.Space();
    // The closing bracket must be the last byte of the piece; anything behind it means the marks
    // did not pair up.
    return s.AtEnd() ? Error() : PieceSyntax();
  }
}

// Gathers the records into one BrowserSignals it does not own. List records are appended in the
// order they arrive, while the tools and the goal replace what was there.
class CollectSignals : public BrowserSignalsSink {
 public:
  explicit CollectSignals(BrowserSignals* out) : out_(out) {}
  void Meeting(MeetingSignal&& m) override { out_->Meetings.push_back(std::move(m)); }
  void Email(EmailSignal&& e) override { out_->Emails.push_back(std::move(e)); }
  void Chat(ChatSignal&& c) override { out_->Chats.push_back(std::move(c)); }
  void CalendarEvent(CalendarSignal&& e) override { out_->CalendarEvents.push_back(std::move(e)); }
  void BrowserVisit(BrowserVisitSignal&& v) override {
    out_->BrowserVisits.push_back(std::move(v));
  }
  void BrowserDownload(BrowserDownloadSignal&& d) override {
    out_->BrowserDownloads.push_back(std::move(d));
  }
  void ConnectedTools(std::vector<std::string>&& tools) override {
    out_->ConnectedTools = std::move(tools);
  }
  void UserPainGoal(std::string&& goal) override { out_->UserPainGoal = std::move(goal); }

 private:
  BrowserSignals* out_;
};

}  // namespace

// Works in two passes. The first walks the top-level object, notes where each known value lies and
// refuses broken structure, repeated keys and, when strict, unknown ones. The second reads the
// values in the fixed field order and feeds the sink. The sink therefore gets nothing from a
// document that fails the first pass, but may already hold records when a list element fails in
// the second.
Error ReadBrowserSignalsInto(std::string_view text, BrowserSignalsSink& sink, ReadOptions o) {
  // The same limit and message as in ReadDocument, so both ways of reading refuse the same sizes.
  if (text.size() > kMaxRecordJsonBytes) {
    return core::Wrap(core::ErrJsonSyntax, "document larger than the reader's limit");
  }
  PieceScanner s(text);
  s.Space();
  if (!s.Eat('{')) {
    // A JSON value of another kind is a record of the wrong type; anything else is no JSON.
    if (core::IsJsonValue(text)) return core::Wrap(core::ErrJsonType, "a record must be an object");
    return PieceSyntax();
  }
  // The field order of the record, which the whole reader follows too.
  static constexpr std::string_view kFields[] = {
      "meetings",      "emails",           "chats",           "calendar_events",
      "chrome_visits", "chrome_downloads", "connected_tools", "user_pain_goal"};
  // Views into the document, filled in by the first pass and parsed in the second.
  std::string_view values[std::size(kFields)];
  // Tells a field that was left out from one that is present, which decides whether the sink is
  // called for the tools and the goal.
  bool given[std::size(kFields)] = {};
  std::set<std::string> keys;
  s.Space();
  if (!s.Eat('}')) {
    for (;;) {
      std::string_view keyText, value;
      // Value alone would also accept a number or an object, so the quote is asked for first. This
      // also refuses a comma before the closing brace.
      if (s.Peek() != '"' || !s.Value(&keyText)) return PieceSyntax();
      auto key = core::ParseJson(keyText);
      if (!key.ok()) return key.error();
      std::string name = key->get<std::string>();
      s.Space();
      if (!s.Eat(':')) return PieceSyntax();
      s.Space();
      if (!s.Value(&value)) return PieceSyntax();
      // Covers unknown keys as well, and comes before their value is parsed.
      if (!keys.insert(name).second) {
        return core::Wrap(core::ErrJsonDuplicateKey, core::Format("%q", name));
      }
      auto known = std::find(std::begin(kFields), std::end(kFields), name);
      if (known != std::end(kFields)) {
        // Only the place is stored; whether a known value is proper JSON shows when it is read in
        // the second pass.
        values[known - std::begin(kFields)] = value;
        given[known - std::begin(kFields)] = true;
      } else {
        // Read, so that the document is JSON throughout, and refused when the reader is strict.
        auto v = core::ParseJson(value, {.refuse_duplicate_keys = true, .max_depth = 63});
        // Broken JSON under an unknown key is reported as such, ahead of the strict refusal.
        if (!v.ok()) return v.error();
        if (o.strict) return core::Wrap(core::ErrJsonUnknownField, core::Format("%q", name));
      }
      s.Space();
      if (s.Eat(',')) {
        s.Space();
        continue;
      }
      if (!s.Eat('}')) return PieceSyntax();
      break;
    }
  }
  s.Space();
  // Nothing but white space may follow the closing brace.
  if (!s.AtEnd()) return core::Wrap(core::ErrJsonTrailingData, "after the signals document");

  Error err;
  auto list = [&]<typename T>(size_t i, auto give) {
    // After the first error the remaining lists are skipped, the same rule the field reader In
    // follows.
    if (err || !given[i]) return;
    // The key is passed as a C string; that works because each entry of the table views a whole
    // literal, which ends in a zero byte.
    err = ReadListPieces<T>(kFields[i].data(), values[i], o, give);
  };
  // The record type is not among the arguments and cannot be deduced, so it is named in the call.
  // The numbers 0 to 5 are positions in kFields and must change with it; records reach the sink in
  // this order, whatever the order in the document.
  list.template operator()<MeetingSignal>(0,
                                          [&](MeetingSignal&& r) { sink.Meeting(std::move(r)); });
  list.template operator()<EmailSignal>(1, [&](EmailSignal&& r) { sink.Email(std::move(r)); });
  list.template operator()<ChatSignal>(2, [&](ChatSignal&& r) { sink.Chat(std::move(r)); });
  list.template operator()<CalendarSignal>(
      3, [&](CalendarSignal&& r) { sink.CalendarEvent(std::move(r)); });
  list.template operator()<BrowserVisitSignal>(
      4, [&](BrowserVisitSignal&& r) { sink.BrowserVisit(std::move(r)); });
  list.template operator()<BrowserDownloadSignal>(
      5, [&](BrowserDownloadSignal&& r) { sink.BrowserDownload(std::move(r)); });
  // Stops before the two small fields, so after a failed list the sink gets neither the tools nor
  // the goal.
  if (err) return err;
  // The two small fields through the record's own reader.
  Json rest = Json::object();
  // Positions 6 and 7 of kFields: the connected tools and the goal.
  for (size_t i : {size_t{6}, size_t{7}}) {
    if (!given[i]) continue;
    auto v = core::ParseJson(values[i], {.refuse_duplicate_keys = true, .max_depth = 63});
    if (!v.ok()) return v.error();
    // Put into one object under their own keys, so that the reader names the right field in an
    // error.
    rest[std::string(kFields[i])] = std::move(*v);
  }
  BrowserSignals small;
  // Both fields are read before either is handed over, so an error in one holds back the other
  // too.
  if (Error e = FromJson(rest, &small, o)) return e;
  // Called when the key was present, even with null, which gives an empty list; a missing key
  // makes no call.
  if (given[6]) sink.ConnectedTools(std::move(small.ConnectedTools));
  if (given[7]) sink.UserPainGoal(std::move(small.UserPainGoal));
  return {};
}

core::Result<BrowserSignals> ReadBrowserSignals(std::string_view text, ReadOptions o) {
  // Record by record: the parsed form of a large document takes many times its size.
  BrowserSignals out;
  CollectSignals collect(&out);
  // Records collected before an error are dropped with the local result, so the caller gets a full
  // document or an error.
  if (Error e = ReadBrowserSignalsInto(text, collect, o)) return e;
  return out;
}

core::Result<DiscoveryBrief> ReadDiscoveryBrief(std::string_view text, ReadOptions o) {
  // A brief is read whole, through a single JSON tree, unlike the signals above.
  return ReadDocument<DiscoveryBrief>(text, o);
}

}  // namespace tessaron::localengine
