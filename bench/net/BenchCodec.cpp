// Encode and decode of realistic game messages, side by side with msgpack-cxx and nlohmann's
// CBOR on the same data, and the JSON view against nlohmann's dump and parse of the same text.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "CodecCorpus.h"
#include "net/client/codec/TDataSerializer.h"

using namespace velmor;

namespace {

// Each benchmark runs REPETITIONS times, the runs of all of them shuffled together, and the
// median counts: ours and the peer then see the same spells of a busy machine.
constexpr double MIN_TIME = 0.05;
// An odd count makes the median one of the measured runs, the fourth of seven in order, instead of
// an average of two.
constexpr int REPETITIONS = 7;

// Prepares every form of one message up front, so the timed loops hold only the encode or decode
// itself. The closures run later, from main(), after this function has returned, so the data sits
// in shared_ptrs that they copy.
void registerMessage(const bench::CorpusMessage &m) {
    auto obj = m.obj;
    // The msgpack object tree may point into memory owned by this zone, so the zone has to live as
    // long as mobj does.
    auto zone = std::make_shared<msgpack::zone>();
    auto mobj = std::make_shared<msgpack::object>(bench::toMsgpack(*obj, *zone));
    auto njson = std::make_shared<nlohmann::json>(bench::toNlohmann(*obj));
    auto binary = std::make_shared<client::ByteArray>(obj->toBinary());
    auto packed = std::make_shared<msgpack::sbuffer>();
    msgpack::pack(*packed, *mobj);
    auto cbor = std::make_shared<std::vector<std::uint8_t>>(nlohmann::json::to_cbor(*njson));
    auto text = std::make_shared<std::string>(obj->toJson());
    // Sizes are printed at registration, before any timing, so the speed figures can be read next
    // to how compact each format is.
    std::printf("message %s: ours %d bytes, msgpack %zu bytes, cbor %zu bytes, json %zu chars\n",
                m.name.c_str(), binary->length(), packed->size(), cbor->size(), text->size());

    // fn is a generic parameter because each closure below has its own type. The name passed here
    // is the key under which main() later looks up the result.
    auto reg = [](const std::string &name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->MinTime(MIN_TIME)
            ->Repetitions(REPETITIONS)
            ->ReportAggregatesOnly(true);
    };
    // DoNotOptimize keeps the compiler from dropping an encode whose result nobody reads. The same
    // holds for the loops below.
    reg("encode/ours/" + m.name, [obj](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(obj->toBinary());
    });
    // zone is captured though the body never uses it: the copy keeps the memory behind mobj alive
    // until the benchmark has run. The buffer is new in each iteration, so its allocation is
    // timed, as it is for to_cbor(), which returns a new vector.
    reg("encode/msgpack/" + m.name, [mobj, zone](benchmark::State &st) {
        for (auto _ : st) {
            msgpack::sbuffer out;
            msgpack::pack(out, *mobj);
            benchmark::DoNotOptimize(out.data());
        }
    });
    reg("encode/cbor/" + m.name, [njson](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(nlohmann::json::to_cbor(*njson));
    });
    reg("decode/ours/" + m.name, [binary](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(client::TDataSerializer::me().binary2Object(*binary));
    });
    // The handle owns the unpacked tree and is destroyed in each iteration, so the time includes
    // freeing it.
    reg("decode/msgpack/" + m.name, [packed](benchmark::State &st) {
        for (auto _ : st) {
            msgpack::object_handle handle = msgpack::unpack(packed->data(), packed->size());
            benchmark::DoNotOptimize(handle.get());
        }
    });
    reg("decode/cbor/" + m.name, [cbor](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(nlohmann::json::from_cbor(*cbor));
    });
    reg("tojson/ours/" + m.name, [obj](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(obj->toJson());
    });
    reg("tojson/nlohmann/" + m.name, [njson](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(njson->dump());
    });
    reg("fromjson/ours/" + m.name, [text](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(client::TObject::newFromJson(*text));
    });
    // Parses the text that our own toJson() produced, so both parsers read identical characters.
    reg("fromjson/nlohmann/" + m.name, [text](benchmark::State &st) {
        for (auto _ : st)
            benchmark::DoNotOptimize(nlohmann::json::parse(*text));
    });
}

} // namespace

int main(int argc, char **argv) {
    auto corpus = bench::codecCorpus();
    for (const auto &m : corpus)
        registerMessage(m);
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // The flag goes directly after the program name, ahead of the user's arguments: {prog, x}
    // becomes {prog, flag, x}. The vector holds a pointer into interleave, so that string has to
    // outlive Initialize().
    args.insert(args.begin() + 1, interleave.data());
    // Initialize() takes the count by pointer because it removes the flags it recognises.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The lookups below rebuild the names given to reg(), operation/codec/message, so a prefix
    // changed in registerMessage() has to change here too.
    auto &t = reporter.nanos;
    for (const auto &m : corpus) {
        for (const char *op : {"encode", "decode"}) {
            std::string base = std::string(op) + "/";
            double ours = t[base + "ours/" + m.name];
            bench::printBench(std::string("codec.") + op + "." + m.name, ours, "msgpack",
                              t[base + "msgpack/" + m.name], "ns", "<=", 1.0);
            // Reported under the same name as the msgpack line and told apart by the peer. The
            // goal asks for a fifth of the time: against 1000 ns for CBOR, ours may take 200 ns.
            bench::printBench(std::string("codec.") + op + "." + m.name, ours, "cbor",
                              t[base + "cbor/" + m.name], "ns", "<=", 0.2);
        }
        bench::printBench("codec.tojson." + m.name, t["tojson/ours/" + m.name], "nlohmann",
                          t["tojson/nlohmann/" + m.name], "ns", "<=", 0.5);
        bench::printBench("codec.fromjson." + m.name, t["fromjson/ours/" + m.name], "nlohmann",
                          t["fromjson/nlohmann/" + m.name], "ns", "<=", 0.5);
    }
    benchmark::Shutdown();
    return 0;
}
