// tessaron-views-pack: packs a views response file as the gateway packs a large workbook answer,
// then reads every paged member back page by page as the interface does, so the paging can be
// checked from outside.
//
//   tessaron-views-pack [--out DIR] FILE
//
// Standard output: the "_content_pages" descriptor as one JSON line ("null" when the response is
// not paged: 8 MiB or less, or not a workbook), then one line per page read, "FIELD OFFSET
// LENGTH", and for each paged member "wrote PATH". Each member is written back from its pages
// to DIR/NAME.FIELD.json (DIR: the current folder), byte for byte the member's text as it stood
// in FILE, so `jq -c .content FILE` and `jq -c . NAME.content.json` agree.
//
// The page reads pass the gateway's delivery check against a views service of this process on
// 127.0.0.1, which finds every document readable. Exit status 0 on success, 1 when the file
// cannot be read or packed (the sentence on standard error), 2 for a usage error.
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "backend/services/dashboards/api/v2/views_client.h"
#include "core/files.h"
#include "core/json.h"
#include "frontend/desktop/views/views.h"

namespace {

using namespace tessaron;
namespace fs = std::filesystem;
namespace v2 = dashboards::v2;

int Usage() {
  std::fprintf(stderr, "usage: tessaron-views-pack [--out DIR] FILE\n");
  return 2;
}

int Fail(std::string_view what) {
  std::fprintf(stderr, "tessaron-views-pack: %.*s\n", static_cast<int>(what.size()), what.data());
  return 1;
}

// Every document is readable: the delivery check of this process's pages.
class Readable final : public v2::ViewsService::Service {
  grpc::Status GetDocument(grpc::ServerContext*, const v2::GetDocumentRequest* q,
                           v2::GetDocumentResponse* r) override {
    r->set_document_json(core::WriteJsonOrNull(core::Json{{"id", q->id()}}));
    return grpc::Status::OK;
  }
};

}  // namespace

int main(int argc, char** argv) {
  fs::path out_dir = ".";
  fs::path file;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  auto response = core::ReadFile(file);
  if (!response.ok()) return Fail(response.error().text());

  Readable service;
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) return Fail("the local views service did not start");
  grpc::ChannelArguments args;
  v2::ApplyViewsChannelArguments(&args);
  auto client = v2::NewViewsServiceClient(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));

  int owner = 0;
  views::Deps deps;
  deps.owner = &owner;
  deps.backend = client.get();
  deps.views = client.get();
  auto packed = views::packViewsContent(deps, std::move(*response));
  if (!packed.ok()) return Fail(packed.error().text());
  auto value = core::ParseJson(*packed, {.refuse_duplicate_keys = false, .max_depth = 100'000});
  if (!value.ok()) return Fail(value.error().text());
  const core::Json descriptor = value->is_object() && value->contains("_content_pages")
                                    ? (*value)["_content_pages"]
                                    : core::Json(nullptr);
  std::printf("%s\n", core::WriteJsonOrNull(descriptor).c_str());
  if (descriptor.is_null()) return 0;

  const std::string handle = descriptor["handle"].get<std::string>();
  for (const core::Json& f : descriptor["fields"]) {
    const std::string field = f.get<std::string>();
    const fs::path target = out_dir / (file.stem().string() + "." + field + ".json");
    std::ofstream written(target, std::ios::binary | std::ios::trunc);
    if (!written) return Fail("cannot write " + target.string());
    int64_t offset = 0;
    while (true) {
      views::ViewsRequest read;
      read.Action = "read-content";
      read.ContentHandle = handle;
      read.ContentField = field;
      read.ContentOffset = offset;
      auto page = views::viewsContentPage(deps, read);
      if (!page.ok()) return Fail(page.error().text());
      auto p = core::ParseJson(*page);
      if (!p.ok()) return Fail(p.error().text());
      const std::string chunk = (*p)["chunk"].get<std::string>();
      std::printf("%s %lld %zu\n", field.c_str(), static_cast<long long>(offset), chunk.size());
      written.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      offset = (*p)["next_offset"].get<int64_t>();
      if ((*p)["done"].get<bool>()) break;
    }
    written.close();
    if (!written) return Fail("cannot write " + target.string());
    std::printf("wrote %s\n", target.string().c_str());
  }
  views::ViewsRequest close;
  close.Action = "close-content";
  close.ContentHandle = handle;
  (void)views::viewsContentPage(deps, close);
  server->Shutdown();
  return 0;
}
