// What reading one desktop client report costs: the channel's reader, which
// keeps only guid, received and confirm, against building the report as a
// whole tree with the same JSON library and taking the members from it, as
// reports were read before. Time per report and, as counters, the bytes
// allocated per report (all of them, and the most held at one moment).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/guid.h"
#include "service/client_report.h"

namespace {

// Counts what this single-threaded benchmark allocates; the counts are read
// only between reports.
std::atomic<std::size_t> g_allocated{0};
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_most_held{0};

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size + sizeof(std::max_align_t));
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = size;
    g_allocated += size;
    const std::size_t held = g_held += size;
    if (held > g_most_held) g_most_held = held;
    return static_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - sizeof(std::max_align_t);
    g_held -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using json = nlohmann::json;

std::string TreeValueAsText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() || value.is_object()) return {};
    return value.dump();
}

// The members taken from a whole tree; the number of received elements.
std::size_t ReadAsWholeTree(const std::string& text) {
    const json parsed = json::parse(text, nullptr, false);
    std::size_t count = 0;
    if (const auto received = parsed.find("received"); received != parsed.end() && received->is_array()) {
        for (const json& element : *received) count += TreeValueAsText(element).size() + 1;
    }
    return count;
}

std::size_t ReadWithReportReader(const std::string& text) {
    const auto report = sorvane::parse_client_report(text);
    std::size_t count = 0;
    for (const std::string& id : report->received) count += id.size() + 1;
    return count;
}

std::string IdentifiersReport(int count) {
    std::string text = R"({"guid":"bench","received":[)";
    for (int i = 0; i < count; ++i) text += (i ? ",\"" : "\"") + sorvane::NewGuidHyphenated() + "\"";
    return text + R"(],"confirm":")" + sorvane::NewGuidHyphenated() + "\"}";
}

// Just under the largest message the client port takes.
std::string NestedArraysReport() {
    std::string text = R"({"guid":"big","received":[)";
    while (text.size() < 1024 * 1024 - 20) text += "[[[]],[]],";
    text.back() = ']';
    return text + "}";
}

enum Report { kOneIdentifier, kEightThousandIdentifiers, kNestedArrays };

const std::string& ReportText(int which) {
    static const std::string texts[] = {IdentifiersReport(1), IdentifiersReport(8000), NestedArraysReport()};
    return texts[which];
}

template <std::size_t (*Read)(const std::string&)>
void BM_Read(benchmark::State& state) {
    const std::string& text = ReportText(static_cast<int>(state.range(0)));
    std::size_t allocated = 0, most_held = 0;
    for (auto _ : state) {
        const std::size_t allocated_before = g_allocated, held_before = g_held;
        g_most_held = held_before;
        benchmark::DoNotOptimize(Read(text));
        allocated = g_allocated - allocated_before;
        most_held = g_most_held - held_before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["report_bytes"] = static_cast<double>(text.size());
    state.counters["allocated_bytes"] = static_cast<double>(allocated);
    state.counters["most_held_bytes"] = static_cast<double>(most_held);
}

// Old and new alternate for each report, so that both see the same machine.
BENCHMARK(BM_Read<ReadAsWholeTree>)->Name("WholeTree/one_id")->Arg(kOneIdentifier);
BENCHMARK(BM_Read<ReadWithReportReader>)->Name("ReportReader/one_id")->Arg(kOneIdentifier);
BENCHMARK(BM_Read<ReadAsWholeTree>)->Name("WholeTree/8000_ids")->Arg(kEightThousandIdentifiers);
BENCHMARK(BM_Read<ReadWithReportReader>)->Name("ReportReader/8000_ids")->Arg(kEightThousandIdentifiers);
BENCHMARK(BM_Read<ReadAsWholeTree>)->Name("WholeTree/1MiB_nested")->Arg(kNestedArrays);
BENCHMARK(BM_Read<ReadWithReportReader>)->Name("ReportReader/1MiB_nested")->Arg(kNestedArrays);

}  // namespace

BENCHMARK_MAIN();
