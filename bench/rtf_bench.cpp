// Chapter RTF write and read throughput on a large synthetic chapter (about 10,000
// words with formatting, lists, quotes and non-ASCII text), and reading files of the
// same size whose text is all bytes in a code page, beside sha256sum and cp run on the
// same bytes. Prints a table of MB/s and of time relative to the tools.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "manuscript_rtf/format.hpp"
#include "manuscript_rtf/reader.hpp"
#include "manuscript_rtf/writer.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "support/tools.hpp"

namespace {

using quenfall::bench::run_tool;

using quenfall::support::Json;
namespace rtf = quenfall::manuscript_rtf;

// A small deterministic generator, so every run measures the same chapter.
class Random {
public:
    // Advances a 64-bit linear congruential generator, where overflow simply wraps, and uses the
    // top 31 bits because the low bits of such a generator repeat after short periods. The result
    // lies from 0 to bound - 1, so the bound must not be 0.
    std::uint32_t next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

private:
    // The fixed start makes the sequence the same in every run. One more or one fewer call of
    // next() changes everything generated after it, and with it the measured file.
    std::uint64_t state_ = 42;
};

// Mixes plain ASCII with characters of two, three and four UTF-8 bytes, so the writer and reader
// meet them all. The count is taken from the array's size, so words can be added freely, though
// that changes the chapter.
const char* const words[] = {
    "rain",   "the",     "storm",   "café", "Émile", "harbour", "lantern", "—",
    "window", "quietly", "across",  "and",  "her",   "voice",   "“never”", "night",
    "sea",    "ωκεανός", "шторм",   "嵐",   "under", "a",       "cold",    "…",
    "light",  "turned",  "towards", "the",  "door",  "🌧",    "of",      "stone",
};

// One draw in ten gives bold, one italic and one a text style with colour and font; the other
// seven leave the text without marks. The styled case draws once more to choose the colour.
Json text_node(std::string text, Random& random) {
    Json node = Json::object();
    switch (random.next(10)) {
        case 0:
            node["marks"] = Json::array({{{"type", "bold"}}});
            break;
        case 1:
            node["marks"] = Json::array({{{"type", "italic"}}});
            break;
        case 2:
            node["marks"] =
                Json::array({{{"attrs",
                               {{"backgroundColor", nullptr},
                                {"color", random.next(2) ? "#aa3300" : "rgb(0, 80, 160)"},
                                {"fontFamily", "Inter"},
                                {"fontSize", "14px"},
                                {"lineHeight", nullptr}}},
                              {"type", "textStyle"}}});
            break;
        default:
            break;
    }
    node["text"] = std::move(text);
    node["type"] = "text";
    return node;
}

// Takes its words out of `words_left`, which the caller shares between blocks, so the whole
// chapter comes to the exact count asked for.
Json paragraph(Random& random, std::size_t& words_left, const char* type = "paragraph") {
    Json content = Json::array();
    std::string run;
    // Asks for 20 to 139 words but not more than are left. With 50 left and a draw of 100, the
    // paragraph wants 120 and gets 50.
    std::size_t count = std::min<std::size_t>(words_left, 20 + random.next(120));
    for (std::size_t i = 0; i < count; ++i) {
        if (!run.empty()) run += ' ';
        run += words[random.next(sizeof words / sizeof *words)];
        // About one word in eight closes the current text node, so a paragraph consists of many
        // short runs with their own marks. The added space is needed because the next run starts
        // without one.
        if (random.next(8) == 0) {
            content.push_back(text_node(run + " ", random));
            run.clear();
        }
    }
    words_left -= count;
    // If the last word has just closed a node, nothing is left over, and an empty text node with
    // only a full stop is avoided.
    if (!run.empty()) content.push_back(text_node(run + ".", random));
    Json node = Json::object();
    node["attrs"] = {{"textAlign", random.next(4) == 0 ? "justify" : "left"},
                     {"textIndent", "2em"},
                     {"lineHeight", "1.5"}};
    node["content"] = std::move(content);
    node["type"] = type;
    return node;
}

// Draws a block kind until the words are used up: 0 is a heading, 1 a list, 2 a quote, and 3 to 11
// a plain paragraph, so nine in twelve are plain. The loop ends because each block takes at least
// one word.
Json synthetic_chapter(std::size_t word_count) {
    Random random;
    Json blocks = Json::array();
    std::size_t left = word_count;
    while (left > 0) {
        switch (random.next(12)) {
            case 0:
                blocks.push_back(paragraph(random, left, "heading"));
                break;
            case 1: {
                Json items = Json::array();
                // A list has up to three items. The second condition stops it when the words run
                // out, which would otherwise add items with empty paragraphs.
                for (int i = 0; i < 3 && left > 0; ++i)
                    items.push_back({{"content", Json::array({paragraph(random, left)})},
                                     {"type", "listItem"}});
                blocks.push_back({{"content", items}, {"type", "bulletList"}});
                break;
            }
            case 2:
                blocks.push_back(
                    {{"content", Json::array({paragraph(random, left)})}, {"type", "blockquote"}});
                break;
            default:
                blocks.push_back(paragraph(random, left));
        }
    }
    return quenfall::support::canonical(Json{{"content", blocks}, {"type", "doc"}});
}

// The header, then paragraphs of eight words until the file has `size` bytes.
std::string code_page_file(std::string_view header, std::string_view word, std::size_t size) {
    std::string out(header);
    // Only whole paragraphs are added, so the file passes `size` by less than one paragraph and
    // the closing brace. That brace ends the group that the header opened.
    while (out.size() < size) {
        out += "\\pard ";
        for (int i = 0; i < 8; ++i) out += word;
        out += "\\par\n";
    }
    return out + "}";
}

// Members are initialised in the order they are declared, and that order matters here: `file` is
// written from `document`, the next three strings are derived from `file`, and both paths need
// `folder`. The constructor body runs last and puts the chapter on disk for the command-line
// tools.
struct Fixture {
    Json document = synthetic_chapter(10'000);
    std::string file = rtf::write_chapter_rtf(document);
    // The same file after another program changed one visible character: the reader
    // decodes and rejects the private group, then parses the visible RTF.
    std::string edited = [this] {
        std::string copy = file;
        // Flips one bit of the character after the first opening brace that follows the first line
        // break, so the length stays the same. This relies on the writer's output having such a
        // line break and brace.
        copy[copy.find("{", copy.find('\n')) + 1] ^= 0x20;
        return copy;
    }();
    // Files another word processor wrote with every character an escaped byte in a
    // code page (Cyrillic 1251, Japanese 932), about as long as the chapter file.
    std::string cyrillic = code_page_file(
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Calibri;}}\n",
        "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, \\'ec\\'e8\\'f0 ", file.size());
    // Code page 932 writes these characters as two bytes each, so the escapes belong together in
    // pairs, unlike the single bytes of 1251.
    std::string japanese = code_page_file(
        "{\\rtf1\\ansi\\ansicpg932\\deff0{\\fonttbl{\\f0\\fnil\\fcharset128 Mincho;}}\n",
        "\\'93\\'fa\\'96\\'7b\\'8c\\'ea\\'82\\'cc\\'95\\'b6\\'8f\\'cd\\'81\\'42", file.size());
    std::filesystem::path folder = [] {
        // mkdtemp fills in the name in place and returns a pointer into this string; the path
        // copies it before the string goes away.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rtf-bench-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    std::filesystem::path path = folder / "chapter.rtf";
    std::filesystem::path copy_path = folder / "copy.rtf";

    Fixture() { std::ofstream(path, std::ios::binary) << file; }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

// The first benchmark that runs builds everything, before its timed loop. The static object is
// destroyed at exit, which removes the temporary folder.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Call it after the loop, since the total is the iteration count times the size of one file.
void set_bytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["file_bytes"] = static_cast<double>(size);
}

// The rate counts the bytes of RTF produced, not the size of the document in memory, so it
// compares with the reading rates.
void BM_WriteChapterRtf(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(rtf::write_chapter_rtf(f.document));
    set_bytes(state, f.file.size());
}

// Reading one chapter file, the whole of each iteration.
void read_bench(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(rtf::read_chapter_rtf(text));
    set_bytes(state, text.size());
}

void BM_ReadChapterRtfPrivateGroup(benchmark::State& state) {
    read_bench(state, fixture().file);
}

// The edited file is exactly as long as the intact one, so the difference between the two rows
// comes from the path the reader takes and not from the size.
void BM_ReadChapterRtfVisibleFallback(benchmark::State& state) {
    read_bench(state, fixture().edited);
}

void BM_ReadForeignRtfCyrillic1251(benchmark::State& state) {
    read_bench(state, fixture().cyrillic);
}

void BM_ReadForeignRtfJapanese932(benchmark::State& state) {
    read_bench(state, fixture().japanese);
}

// Hashes the bytes already in memory. The distance to the sha256sum row shows what starting a
// process and reading the file add.
void BM_Sha256InProcess(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(quenfall::support::sha256(f.file));
    set_bytes(state, f.file.size());
}

void BM_Sha256sumTool(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) run_tool({"sha256sum", f.path.string()});
    set_bytes(state, f.file.size());
}

// Each iteration overwrites the same copy in the temporary folder, so copies do not pile up.
void BM_CpTool(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) run_tool({"cp", f.path.string(), f.copy_path.string()});
    set_bytes(state, f.file.size());
}

BENCHMARK(BM_WriteChapterRtf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChapterRtfPrivateGroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChapterRtfVisibleFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadForeignRtfCyrillic1251)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadForeignRtfJapanese932)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256InProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpTool)->Unit(benchmark::kMillisecond);

// Keeps the seconds per iteration of each benchmark for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    // The map sorts by name, so this list keeps the order in which the benchmarks ran, for the
    // rows of the table.
    std::vector<std::string> order;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Skips aggregate rows such as means and medians, and a run without iterations, which
            // would divide by zero.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            // A name is listed once. If it is reported again, as with repetitions, the later time
            // replaces the earlier one.
            if (!seconds.count(name)) order.push_back(name);
            // The accumulated time is wall-clock seconds over all iterations, whatever unit the
            // row is printed in: 0.7 s over 350 iterations gives 0.002 s.
            seconds[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// Runs the benchmarks with a reporter that still prints the usual console rows and also remembers
// their times, then prints the table from what it kept. The fixture is fetched afterwards, so a
// filter that selects nothing still gets the line about the chapter.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Fixture& f = fixture();
    // The position of the marker equals the number of bytes before the private group, which is why
    // it is printed as the size of the visible RTF.
    std::printf("\nchapter: %zu words, file %zu bytes (visible RTF %zu bytes)\n",
                std::size_t{10'000}, f.file.size(), f.file.find(rtf::private_group_marker));
    // The rate in every row uses the chapter file's size. For the two code page files, which are
    // slightly longer, the table's MB/s is therefore a close approximation.
    double mb = static_cast<double>(f.file.size()) / 1e6;
    // A filter may have left the tool out. Asking with count() first avoids adding an empty entry
    // to the map, and the 0 makes the ratio column print 0.00 instead of dividing by zero.
    double sha =
        reporter.seconds.count("BM_Sha256sumTool") ? reporter.seconds["BM_Sha256sumTool"] : 0;
    double cp = reporter.seconds.count("BM_CpTool") ? reporter.seconds["BM_CpTool"] : 0;
    std::printf("%-36s %10s %10s %14s %10s\n", "benchmark", "ms", "MB/s", "x sha256sum", "x cp");
    for (const std::string& name : reporter.order) {
        // For example, 0.005 s on a 2 MB file prints 5.000 ms and 400.0 MB/s, and with sha256sum
        // at 0.002 s the ratio is 2.50.
        double s = reporter.seconds[name];
        std::printf("%-36s %10.3f %10.1f %14.2f %10.2f\n", name.c_str(), s * 1e3, mb / s,
                    sha > 0 ? s / sha : 0.0, cp > 0 ? s / cp : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
