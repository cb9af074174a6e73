// tessaron-infer: one model call to an inference gateway from the command line, through the
// desktop's own gateway client, for checks by hand and for the benchmark.
//
//   tessaron-infer [--stream] [--org ID] URL BODY.json
//
// The bearer comes from TESSARON_INFERENCE_TOKEN; the model is the body's "model". Prints the
// HTTP status on one line and the body on the next; streamed, each delta first, one JSON line
// apiece, as it arrives: the lines of the bytes received together are written together, before
// the next wait for the network. Exit status 0 after an answer, 1 on any error, 2 for bad usage.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "backend/platform/modelcall/engine.h"
#include "backend/platform/modelcall/stream.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"

namespace {

using namespace tessaron;

int usage() {
  std::fprintf(stderr, "usage: tessaron-infer [--stream] [--org ID] URL BODY.json\n");
  return 2;
}

// Written straight, not through a JSON value: a served answer is tens of thousands of deltas.
void appendDeltaLine(std::string* out, const modelcall::Delta& d) {
  // The kinds the exchange gives are written as they are escaped.
  std::string_view kind = d.Kind;
  if (kind == "text") {
    *out += R"({"kind":"text","text":)";
  } else if (kind == "thinking") {
    *out += R"({"kind":"thinking","text":)";
  } else {
    *out += R"({"kind":)";
    core::AppendJsonString(out, d.Kind);
    *out += R"(,"text":)";
  }
  // Most texts need no escape: every escape is longer than what it stands for, so a text whose
  // escaped size is its own is written as it is.
  if (core::JsonStringLen(d.Text) == d.Text.size()) {
    *out += '"';
    *out += d.Text;
    *out += '"';
  } else {
    core::AppendJsonString(out, d.Text);
  }
  if (d.Kind == "tool_call") {
    *out += R"(,"tool_index":)";
    *out += std::to_string(d.ToolIndex);
    if (!d.ToolID.empty()) {
      *out += R"(,"tool_id":)";
      core::AppendJsonString(out, d.ToolID);
    }
    if (!d.ToolName.empty()) {
      *out += R"(,"tool_name":)";
      core::AppendJsonString(out, d.ToolName);
    }
  }
  *out += "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  bool stream = false;
  std::string org, url, bodyPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--stream") {
      stream = true;
    } else if (a == "--org" && i + 1 < argc) {
      org = argv[++i];
    } else if (url.empty() && !a.starts_with("--")) {
      url = a;
    } else if (bodyPath.empty() && !a.starts_with("--")) {
      bodyPath = a;
    } else {
      return usage();
    }
  }
  if (url.empty() || bodyPath.empty()) return usage();

  std::ifstream in(bodyPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tessaron-infer: cannot read %s\n", bodyPath.c_str());
    return 1;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  std::string body = buf.str();
  std::string model;
  if (auto doc = core::ParseJson(body); doc.ok() && doc->is_object()) {
    (void)core::ReadString(*doc, "model", &model);
  }

  modelcall::InferenceConfig cfg;
  cfg.URL = url;
  cfg.Token = std::string(core::TrimSpace(core::GetEnv("TESSARON_INFERENCE_TOKEN")));
  cfg.Model = model;
  cfg.OrganizationID = org;
  core::Context ctx = modelcall::WithInferenceOrganization(core::Context::Background(), org);

  modelcall::ExchangeResult r;
  if (stream) {
    auto exchange = modelcall::NewInferenceStreamTransport(cfg);
    if (!exchange.ok()) {
      std::fprintf(stderr, "tessaron-infer: %s\n", exchange.error().text().c_str());
      return 1;
    }
    // Deltas come by the ten thousand, many in one receive: their lines are gathered and
    // written when the exchange next waits for the network (or when they fill the buffer).
    constexpr size_t kOutBuffer = 64 * 1024;
    std::string out;
    out.reserve(kOutBuffer + 1024);
    // Straight to the descriptor: stdio would cut each batch at its own buffer's size.
    std::fflush(stdout);
    auto flush = [&out] {
      for (size_t at = 0; at < out.size();) {
        ssize_t n = ::write(STDOUT_FILENO, out.data() + at, out.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      out.clear();
    };
    ctx = modelcall::WithStreamWaitHook(ctx, flush);
    r = (*exchange)(ctx, body, [&out, &flush](const modelcall::Delta& d) {
      appendDeltaLine(&out, d);
      if (out.size() >= kOutBuffer) flush();
    });
    flush();
  } else {
    auto engine = modelcall::newInferenceClient(cfg);
    if (!engine.ok()) {
      std::fprintf(stderr, "tessaron-infer: %s\n", engine.error().text().c_str());
      return 1;
    }
    r = (*engine)->httpExchange(ctx, body);
  }
  std::printf("%d\n", r.status);
  std::fwrite(r.body.data(), 1, r.body.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (r.error) {
    std::fprintf(stderr, "tessaron-infer: %s\n", r.error.text().c_str());
    return 1;
  }
  return 0;
}
