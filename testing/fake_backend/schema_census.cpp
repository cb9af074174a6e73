/*
 * Walks protobuf descriptors to test naming and type rules and to list methods and messages.
 * SchemaConventionViolations goes from the file down to its enums, messages and services, and
 * CheckMessage calls itself for nested messages. The findings go into one vector passed down by
 * pointer, so a run reports all the breaks it meets instead of stopping at the first.
 */
#include "testing/fake_backend/schema_census.h"

#include <cctype>

namespace tessaron::testing {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Puts an underscore before each capital but a leading one: TaskState gives TASK_STATE. A run of
// capitals is split letter by letter, so HTTPMode gives H_T_T_P_MODE.
std::string UpperSnake(const std::string& camel) {
  std::string out;
  for (size_t i = 0; i < camel.size(); ++i) {
    char c = camel[i];
    if (std::isupper(static_cast<unsigned char>(c)) && i > 0) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Follows protobuf's default JSON naming: request_id gives requestId, and a first letter keeps its
// case.
std::string LowerCamel(const std::string& snake) {
  std::string out;
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

void CheckEnum(const EnumDescriptor* e, std::vector<std::string>* v) {
  const std::string prefix = UpperSnake(e->name()) + "_";
  // The count comes first so that value(0) is not read from an empty enum. TaskState, for example,
  // has to start with TASK_STATE_UNSPECIFIED = 0.
  if (e->value_count() == 0 || e->value(0)->number() != 0 ||
      e->value(0)->name() != prefix + "UNSPECIFIED") {
    v->push_back(e->full_name() + ": zero value is not " + prefix + "UNSPECIFIED");
  }
  for (int i = 0; i < e->value_count(); ++i) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (e->value(i)->name().rfind(prefix, 0) != 0) {
      v->push_back(e->value(i)->full_name() + ": missing prefix " + prefix);
    }
  }
}

void CheckMessage(const Descriptor* m, std::vector<std::string>* v) {
  for (int i = 0; i < m->field_count(); ++i) {
    const FieldDescriptor* f = m->field(i);
    // Differs when a field sets a json_name option of its own that departs from the default.
    if (f->json_name() != LowerCamel(f->name())) {
      v->push_back(f->full_name() + ": JSON name " + f->json_name());
    }
    // A repeated string also has TYPE_STRING, so the label must be checked too.
    const bool is_string = f->type() == FieldDescriptor::TYPE_STRING && !f->is_repeated();
    if ((f->name() == "id" || f->name() == "request_id") && !is_string) {
      v->push_back(f->full_name() + ": must be a string");
    }
    if (f->name() == "limit" && f->type() != FieldDescriptor::TYPE_INT32) {
      v->push_back(f->full_name() + ": must be an int32");
    }
    if (f->name() == "expected_version" && f->type() != FieldDescriptor::TYPE_INT64) {
      v->push_back(f->full_name() + ": must be an int64");
    }
  }
  for (int i = 0; i < m->enum_type_count(); ++i) CheckEnum(m->enum_type(i), v);
  // Recursion reaches enums and fields at any nesting depth.
  for (int i = 0; i < m->nested_type_count(); ++i) CheckMessage(m->nested_type(i), v);
}

}  // namespace

std::vector<std::string> SchemaConventionViolations(const FileDescriptor* file) {
  std::vector<std::string> v;
  if (file->syntax() != FileDescriptor::SYNTAX_PROTO3) v.push_back(file->name() + ": not proto3");
  if (file->service_count() > 1) v.push_back(file->name() + ": more than one service");
  for (int i = 0; i < file->enum_type_count(); ++i) CheckEnum(file->enum_type(i), &v);
  for (int i = 0; i < file->message_type_count(); ++i) CheckMessage(file->message_type(i), &v);
  for (int s = 0; s < file->service_count(); ++s) {
    const auto* service = file->service(s);
    for (int i = 0; i < service->method_count(); ++i) {
      const auto* method = service->method(i);
      // The file is compared as well as the name, so an imported message is reported even if its
      // name fits.
      if (method->input_type()->name() != method->name() + "Request" ||
          method->input_type()->file() != file) {
        v.push_back(method->full_name() + ": takes " + method->input_type()->full_name());
      }
      if (method->output_type()->name() != method->name() + "Response" ||
          method->output_type()->file() != file) {
        v.push_back(method->full_name() + ": returns " + method->output_type()->full_name());
      }
    }
  }
  return v;
}

std::vector<std::string> MethodCensus(const google::protobuf::ServiceDescriptor* service) {
  std::vector<std::string> out;
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    std::string entry = m->name();
    // Both flags are tested first; a two-way stream would otherwise be taken for a server stream.
    if (m->client_streaming() && m->server_streaming()) {
      entry += " (bidi)";
    } else if (m->server_streaming()) {
      entry += " (server)";
    } else if (m->client_streaming()) {
      entry += " (client)";
    }
    out.push_back(entry);
  }
  return out;
}

std::vector<std::string> MessageNames(const FileDescriptor* file) {
  std::vector<std::string> out;
  for (int i = 0; i < file->message_type_count(); ++i) out.push_back(file->message_type(i)->name());
  return out;
}

}  // namespace tessaron::testing
