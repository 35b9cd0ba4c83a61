// The requests for the spans a rebuild lacks: few requests for many small header pieces, long
// spans shared among connections, every byte asked for exactly where it lies.
#include <gtest/gtest.h>

#include "range_plan.h"

using namespace zul;

namespace {

std::vector<std::pair<uint64_t, uint64_t>> plan(const std::vector<ByteSpan>& spans,
                                                RangePlanLimits limits) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const RemoteRequest& request : planPackageRanges(spans, limits)) {
        EXPECT_TRUE(request.path.empty());
        out.emplace_back(request.offset, request.size);
    }
    return out;
}

}  // namespace

TEST(RangePlan, JoinsNearSpansCutsLongOnesAndKeepsOrder) {
    const RangePlanLimits limits{100, 1000};
    const struct {
        const char* what;
        std::vector<ByteSpan> spans;
        std::vector<std::pair<uint64_t, uint64_t>> requests;
    } cases[] = {
        {"nothing", {}, {}},
        {"empty spans", {{5, 0}, {9, 0}}, {}},
        {"one span", {{10, 20}}, {{10, 20}}},
        {"touching", {{10, 20}, {30, 5}}, {{10, 25}}},
        {"a small gap is fetched with them", {{0, 10}, {110, 10}}, {{0, 120}}},
        {"a large gap is not", {{0, 10}, {111, 10}}, {{0, 10}, {111, 10}}},
        {"unsorted", {{500, 10}, {0, 10}}, {{0, 10}, {500, 10}}},
        {"long span cut", {{0, 2500}}, {{0, 1000}, {1000, 1000}, {2000, 500}}},
        {"join stops at the request limit", {{0, 600}, {650, 600}}, {{0, 600}, {650, 600}}},
        {"hundreds of header pieces",
         [] {
             std::vector<ByteSpan> spans;
             for (uint64_t i = 0; i < 300; ++i) spans.push_back({i * 50, 10});
             return spans;
         }(),
         {{0, 960},
          {1000, 960},
          {2000, 960},
          {3000, 960},
          {4000, 960},
          {5000, 960},
          {6000, 960},
          {7000, 960},
          {8000, 960},
          {9000, 960},
          {10000, 960},
          {11000, 960},
          {12000, 960},
          {13000, 960},
          {14000, 960}}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan(c.spans, limits), c.requests) << c.what;
}
