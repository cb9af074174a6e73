#include <gtest/gtest.h>

#include "backend/grpccall/grpccall.h"

namespace tessaron::grpccall {
namespace {

TEST(PathPattern, ParsesLiteralsAndVariables) {
  auto p = PathPattern::Parse("/v1/data/datasets/{dataset_id}/collections/{collection}/records");
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->Variables(), (std::vector<std::string>{"dataset_id", "collection"}));

  auto m = p->Match("/v1/data/datasets/ds1/collections/network_exchanges/records");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)["dataset_id"], "ds1");
  EXPECT_EQ((*m)["collection"], "network_exchanges");

  for (const char* miss :
       {"/v1/data/datasets/ds1/collections/c", "/v1/data/datasets//collections/c/records",
        "/v1/data/datasets/ds1/collections/c/records/x", "v1/data", ""}) {
    EXPECT_FALSE(p->Match(miss).has_value()) << miss;
  }
}

TEST(PathPattern, RefusesWhatItDoesNotUnderstand) {
  for (const char* bad : {"", "/", "v1/x", "/v1//x", "/v1/{id", "/v1/{a.b}", "/v1/{id=*}", "/v1/*",
                          "/v1/x:custom", "/v1/{id}/{id}", "/v1/a{id}"}) {
    EXPECT_FALSE(PathPattern::Parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tessaron::grpccall
