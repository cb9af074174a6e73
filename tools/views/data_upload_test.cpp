#include "tools/views/data_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend/services/integrations/api/fake_upload_service.h"
#include "core/json.h"
#include "core/strings.h"
#include "testing/fake_backend/fake_backend.h"
#include "testing/temp_home/temp_home.h"

namespace tessaron::views::driver {
namespace {

TEST(DataUploadDriver, SendsPrintsAndResumes) {
  tessaron::testing::TempHome home;
  integrations::v1::FakeUploadService fake(home.work().string());
  tessaron::testing::FakeBackend backend;
  backend.AddService(&fake);
  backend.SetMaxMessageSize(8 * 1024 * 1024);
  ASSERT_FALSE(backend.Start());
  std::string bearer = home.path("bearer").string();
  std::ofstream(bearer) << "tok-123\n";
  std::string csv = home.path("orders.csv").string();
  std::ofstream(csv, std::ios::binary) << std::string(2'621'440, 'x');

  std::vector<std::string> args = {
      "--backend", backend.address(), "--bearer-file", bearer, "--setup", "s1", "--revision",
      "3",         "--request-id",    "r-7",           csv};
  std::ostringstream out, err;
  EXPECT_EQ(RunDataUpload(args, out, err), 0) << err.str();
  const std::string printed = out.str();
  auto lines = core::Split(printed, '\n');
  ASSERT_EQ(lines.size(), 5u) << out.str();  // three events, the result, the final newline
  EXPECT_EQ(core::ParseJson(lines[0])->at("event").at("received"), 1048576);
  auto result = core::ParseJson(lines[3])->at("result");
  EXPECT_EQ(result["received"], 2'621'440);
  EXPECT_EQ(result["request"]["requestId"], "r-7");
  EXPECT_EQ(out.str().find("tok-123"), std::string::npos);
  for (const auto& call : backend.calls()) EXPECT_EQ(call.Meta("authorization"), "Bearer tok-123");

  // Again with the same request id: the backend holds every byte, and nothing is sent again.
  std::ostringstream again, againErr;
  EXPECT_EQ(RunDataUpload(args, again, againErr), 0) << againErr.str();
  EXPECT_EQ(fake.chunks().size(), 3u);
  EXPECT_EQ(fake.begins(), 2);
  const std::string second = again.str();
  EXPECT_EQ(core::ParseJson(core::Split(second, '\n')[0])->at("result").at("state"), "queued");

  // A run whose acknowledgement is spoiled stops after its first chunk; the next run with the
  // same request id resumes at the backend's 1 MiB.
  std::vector<std::string> other = args;
  other[9] = "r-8";
  fake.SpoilAcks(1);
  std::ostringstream cut, cutErr;
  EXPECT_EQ(RunDataUpload(other, cut, cutErr), 1);
  EXPECT_NE(cut.str().find("The upload stopped."), std::string::npos) << cut.str();
  fake.SpoilAcks(0);
  std::ostringstream resumed, resumedErr;
  EXPECT_EQ(RunDataUpload(other, resumed, resumedErr), 0) << resumedErr.str();
  std::vector<int64_t> offsets;
  for (const auto& c : fake.chunks()) {
    if (c.request_id == "r-8") offsets.push_back(c.offset);
  }
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 1'048'576, 2'097'152}));
  EXPECT_EQ(fake.received("r-8"), 2'621'440);

  std::ostringstream usage, usageErr;
  EXPECT_EQ(RunDataUpload({"--backend", backend.address(), csv}, usage, usageErr), 2);
}

}  // namespace
}  // namespace tessaron::views::driver
