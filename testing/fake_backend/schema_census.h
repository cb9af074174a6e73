// Descriptor checks shared by the schema tests of every API folder: the naming rules that all
// schema files keep (enumeration prefixes with an UNSPECIFIED zero, lower-camel JSON names,
// Request/Response message names, string ids), and a compact census of a service's methods so a
// test can compare method order and streaming flags against one literal.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace tessaron::testing {

// Every rule broken by the file, one sentence each; empty when the file keeps them all.
std::vector<std::string> SchemaConventionViolations(const google::protobuf::FileDescriptor* file);

// The methods of a service in declaration order, each as its name with a suffix for the
// streaming kind: "Watch (server)", "ChatViaTunnel (bidi)", "Upload (client)", or the bare name.
std::vector<std::string> MethodCensus(const google::protobuf::ServiceDescriptor* service);

// The top-level message names of a file in declaration order.
std::vector<std::string> MessageNames(const google::protobuf::FileDescriptor* file);

}  // namespace tessaron::testing
