// The page description's costs: parsing the built-in description (once per
// start), merging a user's file over it, and building the card locators from
// it, which a batch does on every look at the cards in flight.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flow/result_cards.hpp"
#include "flow/site_loader.hpp"

namespace {

using namespace clipmill;

void BM_ParseBuiltIn(benchmark::State& state) {
    for (auto _ : state) {
        auto page = flow::parse_full_site(flow::builtin_site_json(), "flow-site.json");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_ParseBuiltIn)->Unit(benchmark::kMicrosecond);

void BM_MergeAFileOverIt(benchmark::State& state) {
    std::ifstream in(CLIPMILL_RESKIN_SITE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto base = flow::builtin_page();
    for (auto _ : state) {
        auto page = flow::merge_site(*base, text.str(), "flow-site.json");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_MergeAFileOverIt)->Unit(benchmark::kMicrosecond);

// Five prompts in flight, as many as an account keeps at once.
void BM_CardLocatorsForFivePrompts(benchmark::State& state) {
    const auto page = flow::builtin_page();
    const std::vector<std::string> prompts = {"a lighthouse at dawn", "a fox in the snow", "rain on a tin roof",
                                              "a kite over the dunes", "tea steaming by a window"};
    for (auto _ : state) {
        for (const auto& p : prompts) {
            auto xp = flow::card_set_xpath(*page, p);
            benchmark::DoNotOptimize(xp);
        }
    }
}
BENCHMARK(BM_CardLocatorsForFivePrompts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
