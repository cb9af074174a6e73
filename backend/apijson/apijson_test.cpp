/*
 * Drives Marshal, MarshalValue and Unmarshal with generated messages and the gateway settings, and
 * pins the exact JSON, error texts and error causes that come out. Three helpers carry the
 * successful paths: Out and OutJson write a message, In reads one, and all three report an
 * unexpected error themselves. Refused input and unmappable output call the functions directly,
 * since those tests look at the error. The Shapes message gathers the field kinds that the service
 * messages don't cover together, so most edge cases of numbers, Base64, times, maps and oneofs run
 * through it. The tests share no state and can run in any order.
 */
#include "backend/apijson/apijson.h"

#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "backend/apijson/testdata/shapes.pb.h"
#include "backend/services/notifications/api/notifications.pb.h"
#include "backend/services/quends/api/quends.pb.h"
#include "backend/services/tenancy/api/tenancy.pb.h"
#include "backend/services/user/api/auth.pb.h"

namespace tessaron::apijson {
namespace {

namespace quends = tessaron::quends::v1;
using tessaron::apijson::testdata::Shapes;

// Uses EXPECT, not ASSERT, because ASSERT can't return from a function with a result. A failed
// Marshal is reported here with its error and yields "", so the caller's comparison goes on
// without reading a value that isn't there.
std::string Out(const google::protobuf::Message& m, const Settings& s) {
  auto text = Marshal(m, s);
  EXPECT_TRUE(text.ok()) << text.error().text();
  return text.ok() ? *text : "";
}

// Compares as a JSON value instead of text, so a long expectation can be split over several
// literals and checked without regard to how the text is laid out.
core::Json OutJson(const google::protobuf::Message& m, const Settings& s) {
  auto v = MarshalValue(m, s);
  EXPECT_TRUE(v.ok()) << v.error().text();
  return v.ok() ? *v : core::Json();
}

// The message type has to be named by the caller, since nothing in the arguments gives it. On
// failure both the gateway's words and the cause are printed, because only the cause names the
// field; the returned message is then empty, as Unmarshal clears it.
template <typename M>
M In(std::string_view json, const Settings& s) {
  M m;
  core::Error err = Unmarshal(json, &m, s);
  EXPECT_FALSE(err) << json << ": " << err.text() << " / " << err.cause().text();
  return m;
}

TEST(ApiJson, GatewayOutputSettings) {
  quends::Conversation c;
  c.set_id("c1");
  c.set_version(3);
  quends::JoinHuddleResponse join;
  join.set_token("t");

  // The rows hold pointers to the messages and settings, so the same message can be written under
  // two gateways and the difference is due to the settings alone: c under kQuends and kMemoryCall,
  // join under kDataCall and kQuends.
  struct Case {
    const char* name;
    const google::protobuf::Message* message;
    const Settings* settings;
    const char* want;
  } cases[] = {
      {"Quends writes proto names, defaults, 64-bit as text", &c, &kQuends,
       R"({"id":"c1","kind":"CONVERSATION_KIND_UNSPECIFIED","name":"","member_subject_ids":[],)"
       R"("created_by":"","version":"3","archived":false,"muted":false,)"
       R"("last_read_message_id":"","unread_count":"0","provider_state":"",)"
       R"("unread_mentions":"0","unread_sender_ids":[]})"},
      {"MemoryCall leaves zero values out", &c, &kMemoryCall, R"({"id":"c1","version":"3"})"},
      {"DataCall writes absent messages as null under lower-camel names", &join, &kDataCall,
       R"({"apiKey":"","userId":"","token":"t","callType":"","callId":"","expiresAt":null,)"
       R"("huddle":null,"identities":[]})"},
      {"Quends leaves absent messages out", &join, &kQuends,
       R"({"api_key":"","user_id":"","token":"t","call_type":"","call_id":"","identities":[]})"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(OutJson(*tc.message, *tc.settings), core::Json::parse(tc.want)) << tc.name;
  }
  // The response has one message field and it is absent: kDefaults leaves it out, which gives an
  // empty object, while kNulls writes it as null.
  EXPECT_EQ(Out(quends::OpenSupportCaseResponse(), kQuends), "{}");
  EXPECT_EQ(Out(quends::OpenSupportCaseResponse(), kDataCall), R"({"supportCase":null})");
}

TEST(ApiJson, InputAcceptsBothNamesEnumsAsNumbersAndOffsets) {
  auto by_proto =
      In<quends::ListSupportMessagesRequest>(R"({"case_id":"c1","limit":"50"})", kQuends);
  // The same request with the JSON name and with limit as a number instead of text. Comparing the
  // serialized bytes checks the whole message, so a limit read differently from "50" and 50 would
  // show.
  auto by_json = In<quends::ListSupportMessagesRequest>(R"({"caseId":"c1","limit":50})", kQuends);
  EXPECT_EQ(by_proto.case_id(), "c1");
  EXPECT_EQ(by_proto.SerializeAsString(), by_json.SerializeAsString());

  auto named =
      In<quends::CreateConversationRequest>(R"({"kind":"CONVERSATION_KIND_GROUP"})", kQuends);
  // 2 is the schema number of CONVERSATION_KIND_GROUP, so the name and the number must end in the
  // same field value.
  auto numbered = In<quends::CreateConversationRequest>(R"({"kind":2})", kQuends);
  EXPECT_EQ(named.kind(), quends::CONVERSATION_KIND_GROUP);
  EXPECT_EQ(numbered.kind(), quends::CONVERSATION_KIND_GROUP);

  // A number the schema does not name is kept and written back as that number.
  auto future = In<quends::Huddle>(R"({"state":7})", kQuends);
  // The cast is needed because 7 has no enumerator to compare with.
  EXPECT_EQ(static_cast<int>(future.state()), 7);
  EXPECT_EQ(OutJson(future, kMemoryCall), core::Json::parse(R"({"state":7})"));

  // Any offset reads as the same instant, written back in UTC with Z.
  auto at = In<quends::HuddleMessage>(R"({"created_at":"2026-03-01T10:30:00.5+02:00"})", kQuends);
  // 10:30:00.5 at +02:00 is 08:30:00.5 in UTC. The offset goes into the seconds, and the half
  // second stays in nanos, which the next check sees written as three digits, ".500".
  EXPECT_EQ(at.created_at().seconds(), 1772353800);
  EXPECT_EQ(Out(at, kMemoryCall), R"({"created_at":"2026-03-01T08:30:00.500Z"})");

  // null leaves a field unset; explicit presence survives a false.
  auto st = In<quends::SetMessageStateRequest>(R"({"saved":false,"pinned":null})", kQuends);
  // saved and pinned have explicit presence, so a false that was given differs from a field that
  // was not. Under kQuends, which writes zero values, saved still appears as false and pinned
  // stays out.
  EXPECT_TRUE(st.has_saved());
  EXPECT_FALSE(st.has_pinned());
  EXPECT_EQ(OutJson(st, kQuends)["saved"], false);
  EXPECT_FALSE(OutJson(st, kQuends).contains("pinned"));
}

// Covers the record encoding: proto names, numbers for 64-bit integers and enumerations, and
// nothing written for zero values, at the top level and inside lists alike.
TEST(ApiJson, FieldNameRecordEncoding) {
  auth::v1::ListCompanyAdminResponse admin;
  auto* team = admin.mutable_directory()->add_teams();
  team->set_id("t1");
  team->set_version(4);
  admin.mutable_directory()->add_teams()->set_id("t2");  // version 0
  admin.set_actor_subject_id("me");
  EXPECT_EQ(
      Out(admin, kOrganizations),
      R"({"directory":{"teams":[{"id":"t1","version":4},{"id":"t2"}]},"actor_subject_id":"me"})");

  tenancy::v1::ListClientsResponse page;
  EXPECT_EQ(Out(page, kClients), "{}");  // no clients key, no has_more key
  auto* client = page.add_clients();
  client->set_owner_email("o@acme.test");
  // This is 2^53 + 1. A double can't hold it and would round it to 9007199254740992, so the
  // expected text fails if the value ever passes through one.
  client->set_version(9007199254740993);  // above 2^53, still exact
  // An enumeration number the schema doesn't name and a named one are written the same way, as 12
  // and 3; the record encoding has no use for the names.
  page.add_clients()->set_state(static_cast<tenancy::v1::ClientState>(12));
  page.add_clients()->set_state(tenancy::v1::CLIENT_STATE_APPROVED);
  EXPECT_EQ(Out(page, kClients),
            R"({"clients":[{"owner_email":"o@acme.test","version":9007199254740993},)"
            R"({"state":12},{"state":3}]})");

  // Times are objects of seconds and nanos, each left out when zero.
  notifications::v1::UserConfigDocument doc;
  doc.set_revision(5);
  doc.mutable_updated_at()->set_seconds(1700000000);
  EXPECT_EQ(Out(doc, kClients), R"({"revision":5,"updated_at":{"seconds":1700000000}})");
  // The same revision as the proto3 mapping writes it.
  EXPECT_EQ(Out(doc, kNotificationSurface),
            R"({"revision":"5","updated_at":"2023-11-14T22:13:20Z"})");
}

// Sets one value per kind of field, picked at the ends of ranges or where the mapping has a
// special form, writes it, then reads the text back and expects an equal message.
TEST(ApiJson, EveryFieldShape) {
  Shapes s;
  s.set_small(-5);
  s.set_usmall(4000000000u);
  // Written as a subtraction because 9223372036854775808 doesn't fit a signed literal, so
  // INT64_MIN can't be spelled directly.
  s.set_big(-9223372036854775807LL - 1);
  s.set_ubig(18446744073709551615ULL);
  s.set_ratio(std::numeric_limits<double>::infinity());
  s.set_fraction(0.1f);
  // The length is given because the second byte is zero and would otherwise end the string after
  // one byte. The bits of ff 00 fe regroup into 63, 48, 3 and 62, which is "/wD+", a text that
  // uses both characters in which the two Base64 alphabets differ.
  s.set_blob(std::string("\xff\x00\xfe", 3));
  s.set_color(testdata::COLOR_RED);
  s.add_bigs(1);
  s.add_colors(testdata::COLOR_RED);
  // 9 has no name in the schema, so the list comes out mixed: the name for the first element and
  // the bare number for this one.
  s.add_colors(static_cast<testdata::Color>(9));
  (*s.mutable_by_name())["a"].set_count(2);
  (*s.mutable_by_number())[-3] = "x";
  // A zero in an optional field counts as set, so "maybe":0 is written even though empty fields
  // are left out here.
  s.set_maybe(0);
  // Only touching the member selects it in the oneof. It has no content, yet must be written as {}
  // and read back as selected.
  s.mutable_choice_inner();
  // 1000 nanos are one microsecond, so the time gets six fraction digits: ".000001".
  s.mutable_at()->set_nanos(1000);
  (*s.mutable_extra()->mutable_fields())["k"].set_bool_value(true);
  s.mutable_wrapped()->set_value(7);
  s.set_zigzag(-1);
  s.set_fixed(2);
  const std::string want =
      R"({"small":-5,"usmall":4000000000,"big":"-9223372036854775808",)"
      R"("ubig":"18446744073709551615","ratio":"Infinity","fraction":0.1,"blob":"/wD+",)"
      R"("color":"COLOR_RED","bigs":["1"],"colors":["COLOR_RED",9],"byName":{"a":{"count":"2"}},)"
      R"("byNumber":{"-3":"x"},"maybe":0,"choiceInner":{},"at":"1970-01-01T00:00:00.000001Z",)"
      R"("extra":{"k":true},"wrapped":"7","zigzag":-1,"fixed":"2"})";
  // The settings left out of this initializer keep their defaults, so empty fields are omitted and
  // the fields never set above are not in the expected text.
  EXPECT_EQ(OutJson(s, Settings{"t", Encoding::kProto3, FieldNames::kJson}),
            core::Json::parse(want));

  // And back: the same message, from either alphabet of Base64.
  auto back = In<Shapes>(want, kDataCall);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(back, s));
  // "_wD-" is the URL-safe spelling of "/wD+", and both must give the same three bytes. The "YQ"
  // case shows that the "==" padding may be missing.
  EXPECT_EQ(In<Shapes>(R"({"blob":"_wD-"})", kDataCall).blob(), std::string("\xff\x00\xfe", 3));
  EXPECT_EQ(In<Shapes>(R"({"blob":"/wD+"})", kDataCall).blob(), std::string("\xff\x00\xfe", 3));
  EXPECT_EQ(In<Shapes>(R"({"blob":"YQ"})", kDataCall).blob(), "a");
  // Only small is compared, but In also fails on any error, so this line checks as well that a
  // number is taken for a 64-bit field, "NaN" for a double and 1e3 for a float.
  EXPECT_EQ(
      In<Shapes>(R"({"small":"12","big":12,"ratio":"NaN","fraction":1e3})", kDataCall).small(), 12);

  // Defaults mode never writes an unset oneof or an absent optional field.
  core::Json defaults = OutJson(Shapes(), kQuends);
  // An empty Shapes under kQuends: fields with presence stay out, while plain scalars,
  // enumerations, bytes and maps appear with their zero values, the 64-bit one as the text "0".
  EXPECT_FALSE(defaults.contains("maybe"));
  EXPECT_FALSE(defaults.contains("choice_text"));
  EXPECT_FALSE(defaults.contains("choice_inner"));
  EXPECT_EQ(defaults["color"], "COLOR_UNSPECIFIED");
  EXPECT_EQ(defaults["ubig"], "0");
  EXPECT_EQ(defaults["blob"], "");
  EXPECT_EQ(defaults["by_name"], core::Json::object());
  EXPECT_FALSE(defaults.contains("inner"));
  core::Json nulls = OutJson(Shapes(), kDataCall);
  // With kNulls an absent plain message field turns into null, but a oneof member doesn't, as the
  // next check shows.
  EXPECT_TRUE(nulls["inner"].is_null());
  EXPECT_FALSE(nulls.contains("choiceInner"));  // a oneof member stays out even as null
}

// Each refused text must give three things: an error that Is ErrInvalidInput, the gateway's own
// words as its text, and, for the request message, an output left empty. The rows fail at
// different stages, some in the JSON parser and some in the walk over the fields.
TEST(ApiJson, BadInputIsAnInvalidRequestInTheGatewaysWords) {
  struct Case {
    const char* name;
    const char* json;
  } cases[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"trailing data", R"({"query":"a"} x)"},
      {"unknown key", R"({"query":"a","debug":true})"},
      {"wrong type", R"({"query":5})"},
      {"bool for a number", R"({"limit":true})"},
      {"int32 out of range", R"({"limit":2147483648})"},
      {"int32 fraction", R"({"limit":1.5})"},
      {"int32 bad digits", R"({"limit":"12a"})"},
      {"key given twice", R"({"limit":1,"limit":2})"},
  };
  for (const auto& c : cases) {
    quends::ListPeopleRequest req;
    // Put in before the call so that a message which was not cleared shows up. Several rows also
    // set a valid query or limit before the fault, and that must be gone too.
    req.set_query("stale");
    core::Error err = Unmarshal(c.json, &req, kQuends);
    EXPECT_TRUE(core::Is(err, ErrInvalidInput)) << c.name;
    EXPECT_EQ(err.text(), "invalid quends request") << c.name;
    // A serialized size of zero means that no field is set, so one check covers the whole message.
    EXPECT_EQ(req.ByteSizeLong(), 0u) << c.name << ": nothing half-read is kept";
  }
  // Rows that need field kinds the people request lacks. Some sit just past a limit: 00:00 on 1
  // January of year 1 at +01:00 is still the year before in UTC, and "abcde" leaves one Base64
  // character over, six bits, which is less than a byte.
  struct ShapeCase {
    const char* name;
    const char* json;
  } shape_cases[] = {
      {"proto and JSON name of one field", R"({"by_name":{},"byName":{}})"},
      {"two members of one oneof", R"({"choice_text":"a","choiceInner":{}})"},
      {"bad base64", R"({"blob":"@@@"})"},
      {"base64 of impossible length", R"({"blob":"abcde"})"},
      {"bad time", R"({"at":"2026-13-01T00:00:00Z"})"},
      {"time without offset", R"({"at":"2026-01-01T00:00:00"})"},
      {"time before year 1", R"({"at":"0001-01-01T00:00:00+01:00"})"},
      {"time fraction of ten digits", R"({"at":"2026-01-01T00:00:00.1234567890Z"})"},
      {"uint64 negative", R"({"ubig":"-1"})"},
      {"int64 beyond range", R"({"big":"9223372036854775808"})"},
      {"int64 number beyond range", R"({"big":1e19})"},
      {"float beyond range", R"({"fraction":1e39})"},
      {"unknown enumeration name", R"({"color":"COLOR_BLUE"})"},
      {"null inside a list", R"({"bigs":[1,null]})"},
      {"map key of the wrong type", R"({"by_number":{"x":"y"}})"},
      {"nested wrong type", R"({"inner":{"count":{}}})"},
  };
  for (const auto& c : shape_cases) {
    Shapes s;
    core::Error err = Unmarshal(c.json, &s, kDataCall);
    EXPECT_TRUE(core::Is(err, ErrInvalidInput)) << c.name;
    EXPECT_EQ(err.text(), "invalid data request") << c.name;
  }
  // Deep nesting is refused, not a crash.
  std::string deep(20000, '[');
  Shapes s;
  // 20000 open brackets go past kMaxInputDepth, so the refusal comes before any field is looked
  // at.
  EXPECT_TRUE(core::Is(Unmarshal(deep, &s, kDataCall), ErrInvalidInput));
  // Deep but within the limit, inside a free-form value: refused by its own reader, no crash.
  std::string nested = R"({"extra":{"k":)" + std::string(9990, '[') + std::string(9990, ']') + "}}";
  EXPECT_TRUE(core::Is(Unmarshal(nested, &s, kDataCall), ErrInvalidInput));
}

// 64-bit integers in a JSON string, read exactly as protobuf's JSON mapping reads them: "N",
// "N.0" and "Ne0" at both ends of the range; one past either end is refused as out of range.
// Through a double the values next to the ends would round onto 2^63 and be lost or refused.
TEST(ApiJson, SixtyFourBitTextIsReadExactly) {
  // The rows move the decimal point and the exponent against each other: "922337203685477580.7e1"
  // and "92233720368547758070E-1" are both INT64_MAX. Zero is zero whatever its sign or exponent.
  struct Case {
    const char* json;
    int64_t big;
  } good[] = {
      {R"({"big":"9223372036854775807"})", INT64_MAX},
      {R"({"big":"9223372036854775807.0"})", INT64_MAX},
      {R"({"big":"9223372036854775807e0"})", INT64_MAX},
      {R"({"big":"-9223372036854775808"})", INT64_MIN},
      {R"({"big":"-9223372036854775808.0"})", INT64_MIN},
      {R"({"big":"-9223372036854775808e0"})", INT64_MIN},
      {R"({"big":"9223372036854775806.000"})", INT64_MAX - 1},
      {R"({"big":"922337203685477580.7e1"})", INT64_MAX},
      {R"({"big":"92233720368547758070E-1"})", INT64_MAX},
      {R"({"big":"9007199254740993e0"})", 9007199254740993},
      {R"({"big":"1.5e1"})", 15},
      {R"({"big":"0.0"})", 0},
      {R"({"big":"-0"})", 0},
      {R"({"big":"0e99"})", 0},
  };
  for (const Case& c : good) {
    Shapes s;
    core::Error err = Unmarshal(c.json, &s, kDataCall);
    EXPECT_FALSE(err) << c.json << ": " << err.cause().text();
    EXPECT_EQ(s.big(), c.big) << c.json;
  }
  // The top value has 20 digits, the longest a 64-bit integer can have, so these rows also touch
  // the length limit of the digit reader.
  struct UCase {
    const char* json;
    uint64_t ubig;
  } ugood[] = {
      {R"({"ubig":"18446744073709551615"})", UINT64_MAX},
      {R"({"ubig":"18446744073709551615.0"})", UINT64_MAX},
      {R"({"ubig":"18446744073709551615e0"})", UINT64_MAX},
      {R"({"ubig":"0"})", 0},
  };
  for (const UCase& c : ugood) {
    Shapes s;
    core::Error err = Unmarshal(c.json, &s, kDataCall);
    EXPECT_FALSE(err) << c.json << ": " << err.cause().text();
    EXPECT_EQ(s.ubig(), c.ubig) << c.json;
  }
  // The cause tells three refusals apart: a whole number that doesn't fit, a number with a
  // fraction, and text that is not a JSON number at all, such as "01", "+1" or "1.". "1e400" must
  // be out of range and "1e-99999999999" a fraction, both without building a long text.
  struct Bad {
    const char* json;
    const char* cause;
  } bad[] = {
      {R"({"big":"9223372036854775808"})", R"(field "big": number out of range)"},
      {R"({"big":"9223372036854775808.0"})", R"(field "big": number out of range)"},
      {R"({"big":"9223372036854775808e0"})", R"(field "big": number out of range)"},
      {R"({"big":"-9223372036854775809"})", R"(field "big": number out of range)"},
      {R"({"big":"-9223372036854775809.0"})", R"(field "big": number out of range)"},
      {R"({"big":"-9223372036854775809e0"})", R"(field "big": number out of range)"},
      {R"({"big":"1e400"})", R"(field "big": number out of range)"},
      {R"({"ubig":"18446744073709551616"})", R"(field "ubig": number out of range)"},
      {R"({"ubig":"18446744073709551616.0"})", R"(field "ubig": number out of range)"},
      {R"({"ubig":"18446744073709551616e0"})", R"(field "ubig": number out of range)"},
      {R"({"ubig":"-1"})", R"(field "ubig": number out of range)"},
      {R"({"big":"1.5"})", R"(field "big": not an integer)"},
      {R"({"big":"15e-1"})", R"(field "big": not an integer)"},
      {R"({"big":"1e-99999999999"})", R"(field "big": not an integer)"},
      {R"({"big":"01"})", R"(field "big": bad integer "01")"},
      {R"({"big":"+1"})", R"(field "big": bad integer "+1")"},
      {R"({"big":" 1"})", R"(field "big": bad integer " 1")"},
      {R"({"big":"1."})", R"(field "big": bad integer "1.")"},
      {R"({"big":".5"})", R"(field "big": bad integer ".5")"},
      {R"({"big":"1e"})", R"(field "big": bad integer "1e")"},
      {R"({"big":""})", R"(field "big": bad integer "")"},
  };
  for (const Bad& c : bad) {
    Shapes s;
    core::Error err = Unmarshal(c.json, &s, kDataCall);
    // ASSERT stops the test here, because the checks below read the error and its cause.
    ASSERT_TRUE(core::Is(err, ErrInvalidInput)) << c.json;
    EXPECT_EQ(err.text(), "invalid data request") << c.json;
    // The whole text is pinned: the text of ErrInvalidInput, then the path to the field, then the
    // detail.
    EXPECT_EQ(err.cause().text(), std::string("apijson: invalid input: ") + c.cause) << c.json;
  }
}

TEST(ApiJson, DiscardingInputSkipsWhatItDoesNotKnow) {
  // One unknown key sits inside a list element and one at the top level, so discarding has to
  // carry down into nested messages.
  auto doc = In<notifications::v1::GetUserConfigResponse>(
      R"({"configs":[{"domain":"workspace","revision":"4","future":{"a":1}}],"extra":[]})",
      kSaveOnboardingHosting);
  // ASSERT, since the next line reads element 0.
  ASSERT_EQ(doc.configs_size(), 1);
  EXPECT_EQ(doc.configs(0).revision(), 4);
  auto s = In<Shapes>(R"({"color":"COLOR_BLUE","colors":["COLOR_RED","COLOR_BLUE"]})",
                      kSaveOnboardingHosting);
  // An unknown name leaves a single field at its zero value and drops out of a list, so only
  // COLOR_RED remains of the two.
  EXPECT_EQ(s.color(), testdata::COLOR_UNSPECIFIED);
  EXPECT_EQ(s.colors_size(), 1);
  // Discarding is no licence for broken values.
  EXPECT_TRUE(
      core::Is(Unmarshal(R"({"configs":"x"})", &doc, kSaveOnboardingHosting), ErrInvalidInput));
}

// Output failures carry the response words of the gateway and ErrUnmappableOutput, so a caller can
// tell them from a refused request.
TEST(ApiJson, UnmappableOutputIsAnInternalFailure) {
  quends::Message m;
  m.set_text("bad \xff");
  auto text = Marshal(m, kQuends);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "invalid quends response");
  EXPECT_TRUE(core::Is(text.error(), ErrUnmappableOutput));
  auto record = Marshal(m, kOrganizations);  // the record encoding mends it instead
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(*record, "{\"text\":\"bad \ufffd\"}");

  quends::Message late;
  // One second past the last time that can be written. The checks that follow step back to
  // 253402300799 with 999999999 nanos, the very last instant of year 9999, which must still be
  // written in full.
  late.mutable_created_at()->set_seconds(253402300800);  // year 10000
  EXPECT_TRUE(core::Is(Marshal(late, kMemoryCall).error(), ErrUnmappableOutput));
  late.mutable_created_at()->set_seconds(253402300799);
  late.mutable_created_at()->set_nanos(999999999);
  EXPECT_EQ(Out(late, kMemoryCall), R"({"created_at":"9999-12-31T23:59:59.999999999Z"})");

  Shapes nan;
  nan.set_ratio(std::numeric_limits<double>::quiet_NaN());
  // The proto3 mapping has a text for NaN, so it is written; the record encoding writes numbers
  // only and must refuse the same message.
  EXPECT_EQ(Out(nan, kMemoryCall), R"({"ratio":"NaN"})");
  EXPECT_TRUE(core::Is(Marshal(nan, kClients).error(), ErrUnmappableOutput));
}

}  // namespace
}  // namespace tessaron::apijson
