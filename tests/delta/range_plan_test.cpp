// The requests for the spans a rebuild lacks: few requests for many small header pieces, long
// spans shared among connections, every byte asked for exactly where it lies.
#include <gtest/gtest.h>

#include "range_plan.h"

using namespace zul;

namespace {

// Keeps only each request's offset and size, so cases list expected requests as plain pairs; every
// request planned here is expected to carry an empty path.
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
    // 100 is the widest gap fetched with its neighbours and 1000 the longest request: 0..10 and
    // 110..120 leave a gap of 100 and join, while a gap of 101 keeps them apart. 2500 bytes need
    // three requests, cut 833, 833 and 834.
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
        {"long span cut evenly", {{0, 2500}}, {{0, 833}, {833, 833}, {1666, 834}}},
        {"join stops at the request limit", {{0, 600}, {650, 600}}, {{0, 600}, {650, 600}}},
        {"hundreds of header pieces",
         [] {
             // Gaps of 40 join the 10-byte spans until a request would pass 1000: twenty spans end
             // at 19*50+10 = 960, and a twenty-first would end at 1010, so fifteen requests of 960
             // start 1000 apart.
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

TEST(RangePlan, SharesTheBytesOutAmongTheConnections) {
    // The share is the bytes of all spans over the connections, capped at the longest request and
    // raised to the smallest piece: 800 bytes, four connections and a smallest of 300 give 300, so
    // three pieces cut 266, 267 and 267.
    const struct {
        const char* what;
        RangePlanLimits limits;
        std::vector<ByteSpan> spans;
        std::vector<std::pair<uint64_t, uint64_t>> requests;
    } cases[] = {
        {"one span, four connections",
         {100, 1000, 4, 10},
         {{0, 800}},
         {{0, 200}, {200, 200}, {400, 200}, {600, 200}}},
        {"the share counts every span",
         {100, 1000, 4, 10},
         {{0, 600}, {5000, 200}},
         {{0, 200}, {200, 200}, {400, 200}, {5000, 200}}},
        {"the cut is never below the smallest",
         {100, 1000, 4, 300},
         {{0, 800}},
         {{0, 266}, {266, 267}, {533, 267}}},
        {"never over the longest request",
         {100, 1000, 2, 10},
         {{0, 3000}},
         {{0, 1000}, {1000, 1000}, {2000, 1000}}},
        {"small spans stay whole", {100, 1000, 8, 300}, {{0, 50}, {400, 50}}, {{0, 50}, {400, 50}}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan(c.spans, c.limits), c.requests) << c.what;
}

// Bytes an earlier run received are never asked for again, even where joining would save a
// request; and however many bytes a manifest claims, the requests stay few (the cut grows).
TEST(RangePlan, NeverAsksAgainForKeptBytesAndStaysFew) {
    const RangePlanLimits limits{100, 1000};
    const std::vector<ByteSpan> kept{{10, 5}, {300, 50}};
    std::vector<std::pair<uint64_t, uint64_t>> requests;
    // Kept 10..15 keeps the first two spans apart though their gap is 5; the unkept 80-byte gap
    // 20..100 joins 15..20 with 100..300; kept 300..350 leaves 350..360 alone.
    for (const RemoteRequest& r :
         planPackageRanges({{0, 10}, {15, 5}, {100, 200}, {350, 10}}, limits, kept))
        requests.emplace_back(r.offset, r.size);
    EXPECT_EQ(requests,
              (std::vector<std::pair<uint64_t, uint64_t>>{{0, 10}, {15, 185 + 100}, {350, 10}}))
        << "joined across the unkept gap 20..100 only";

    // Default limits with five connections: 2^42 bytes must come out as at most maxRequests
    // requests, back to back, covering the span exactly.
    RangePlanLimits huge;
    huge.connections = 5;
    const std::vector<RemoteRequest> many = planPackageRanges({{0, 1ull << 42}}, huge);
    EXPECT_LE(many.size(), huge.maxRequests);
    uint64_t covered = 0;
    for (const RemoteRequest& r : many) {
        EXPECT_EQ(r.offset, covered);
        covered += r.size;
    }
    EXPECT_EQ(covered, 1ull << 42);
}
