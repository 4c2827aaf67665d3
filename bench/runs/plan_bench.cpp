// The plan of a large storyboard: reading and checking every row, then
// pricing the rows and looking for the videos already made, as `run --plan`
// and the window's plan line do before anything is sent.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "flow/site_loader.hpp"
#include "runs/row_plan.hpp"

namespace {

namespace fs = std::filesystem;

const char* const MODELS[] = {"", "Veo 3.1 - Lite", "Veo 3.1 - Fast", "Veo 3.1 - Quality"};

// A storyboard of `rows` shots mixing names, models, aspects, outputs and
// durations, in the working folder.
fs::path make_storyboard(int rows) {
    const fs::path file = fs::temp_directory_path() / ("clipmill-plan-bench-" + std::to_string(rows) + ".csv");
    std::ofstream out(file, std::ios::binary);
    out << "name;prompt;model;aspect;outputs;duration\r\n";
    for (int i = 1; i <= rows; ++i) {
        out << (i % 3 == 0 ? "shot" + std::to_string(i) : std::string()) << ";\"Shot " << i
            << ": a slow pan over the harbour; gulls, \"\"morning\"\" light\";" << MODELS[i % 4] << ";"
            << (i % 2 ? "16:9" : "9:16") << ";" << (i % 5 == 0 ? "2" : "") << ";" << (i % 7 == 0 ? "6" : "")
            << "\r\n";
    }
    return file;
}

void BM_PlanOfAStoryboard(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const fs::path file = make_storyboard(rows);
    const auto pages = clipmill::flow::pages_in_force(clipmill::flow::builtin_page());
    clipmill::runs::RunSettings batch;
    batch.aspect_choice = "Khổ ngang (16:9)";
    for (auto _ : state) {
        const auto items = clipmill::runs::load_prompt_rows(file, pages);
        const auto plan = clipmill::runs::plan_batch(items, batch, pages);
        benchmark::DoNotOptimize(plan.credits_known);
    }
    state.SetItemsProcessed(state.iterations() * rows);
    fs::remove(file);
}
BENCHMARK(BM_PlanOfAStoryboard)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
