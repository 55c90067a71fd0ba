// velmor-pack index OUT [--record NAME PATH PACKPATH]... [--json FILE]...
// velmor-pack index --list INDEX
#include "pack/CommandLine.h"
#include "pack/Commands.h"
#include "pack/IndexWriter.h"

#include "res/IndexReader.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>

namespace {

using namespace velmor::pack;

constexpr const char *USAGE =
    "usage: velmor-pack index OUT [--record NAME PATH PACKPATH]... [--json FILE]... [FILE.json]\n"
    "       velmor-pack index --list INDEX\n"
    "\n"
    "Writes a pack's asset index (asset_config.bytes) with one record per --record and per\n"
    "element of each JSON file, in the order given. NAME is the asset's name inside its\n"
    "bundle, PATH the asset path it is loaded by, PACKPATH the bundle file relative to the pack\n"
    "directory. OUT is replaced whole or not at all; no records gives an empty index.\n"
    "\n"
    "  --record NAME PATH PACKPATH   one record (more triples may follow before the next\n"
    "                                option)\n"
    "  --json FILE, --from FILE      records from FILE ('-' for standard input): an array of\n"
    "                                {\"Name\": .., \"Path\": .., \"PackPath\": ..} objects\n"
    "                                (lower-case keys also accepted) or [NAME, PATH, PACKPATH]\n"
    "                                arrays, bare or as {\"records\": [...]}; a FILE.json\n"
    "                                after OUT is read the same way\n"
    "  --list INDEX                  print each record of INDEX as NAME PATH PACKPATH\n"
    "  --help                        this text\n"
    "\n"
    "Texts are at most 32767 bytes; an asset path may appear only once.\n";

// Returns the text under the first of the keys that is present. The order is a preference: with
// both "Name" and "name" the first is used, and if it is not a string that is an error, not a
// reason to try the next. When none is there, the message gives the first spelling.
std::string field(const nlohmann::json &object, std::initializer_list<const char *> keys,
                  const std::string &where) {
    for (const char *k : keys) {
        auto it = object.find(k);
        if (it == object.end())
            continue;
        if (!it->is_string())
            throw std::runtime_error(where + ": \"" + k + "\" is not a string");
        return it->get<std::string>();
    }
    throw std::runtime_error(where + ": missing \"" + *keys.begin() + "\"");
}

// Turns one JSON element into a record, from either accepted shape. An array must have exactly
// three strings, in the order of IndexRecord's fields; an object may have further keys, which are
// ignored. where goes in front of each error.
IndexRecord recordFromJson(const nlohmann::json &item, const std::string &where) {
    if (item.is_array()) {
        if (item.size() != 3 || !item[0].is_string() || !item[1].is_string() ||
            !item[2].is_string())
            throw std::runtime_error(where + ": expected [NAME, PATH, PACKPATH] strings");
        return {item[0].get<std::string>(), item[1].get<std::string>(), item[2].get<std::string>()};
    }
    if (!item.is_object())
        throw std::runtime_error(where + ": expected an object or an array");
    // A braced list is evaluated from left to right, so an object lacking several keys is reported
    // for Name first, then Path, then PackPath.
    return {field(item, {"Name", "name"}, where), field(item, {"Path", "path"}, where),
            field(item, {"PackPath", "packPath", "pack_path", "packpath"}, where)};
}

// Adds the records of one JSON source to a writer shared by the whole command line, so a path
// repeated in two files is refused just like one repeated within a file.
void addJsonFile(IndexWriter &writer, const std::string &file) {
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw std::runtime_error(file + ": cannot read");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        throw std::runtime_error(file + ": not JSON: " + e.what());
    }
    // Also accept the array wrapped in an object: {"records": [...]}.
    if (document.is_object() && document.contains("records")) {
        // The array is moved into a variable of its own first, so that it no longer lives inside
        // the value it is about to replace.
        nlohmann::json records = std::move(document["records"]);
        document = std::move(records);
    }
    if (!document.is_array())
        throw std::runtime_error(file + ": expected a JSON array of records");
    // Positions in messages count from 0: the third element of a.json is "a.json [2]". An empty
    // array is valid and adds nothing.
    for (size_t i = 0; i < document.size(); ++i)
        writer.add(recordFromJson(document[i], file + " [" + std::to_string(i) + "]"));
}

int listIndex(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": no such file");
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The reader is given a pointer into bytes, so bytes has to stay alive and unchanged until the
    // last record is read.
    velmor::IndexReader reader(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    try {
        int32_t count = reader.readInt();
        if (count < 0)
            throw std::runtime_error("negative record count " + std::to_string(count));
        // Texts are read in the order IndexWriter::bytes writes them: name, path, pack path. Each
        // record is printed at once, so those before a malformed one have already appeared when
        // the error is raised. Data after the last counted record is not looked at.
        for (int32_t i = 0; i < count; ++i) {
            std::string name = reader.readString();
            std::string assetPath = reader.readString();
            std::string packPath = reader.readString();
            std::printf("%s %s %s\n", name.c_str(), assetPath.c_str(), packPath.c_str());
        }
    } catch (const std::out_of_range &e) {
        throw std::runtime_error(path + ": malformed index: " + e.what());
    }
    return EXIT_OK;
}

int writeIndex(const std::vector<std::string> &args) {
    // --list is a mode of its own and is recognised only as the first argument; anywhere later it
    // is refused as an unknown option.
    if (!args.empty() && args[0] == "--list") {
        if (args.size() != 2)
            throw UsageError("--list takes exactly one INDEX");
        return listIndex(args[1]);
    }
    std::optional<std::string> out;
    IndexWriter writer;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--record") {
            // One or more NAME PATH PACKPATH triples, up to the next option.
            size_t end = i + 1;
            // Only a leading "--" ends the triples, so a text starting with a single dash still
            // belongs to a record. An OUT placed right after a triple is counted as well:
            // "--record a b c out" gives 4 texts and is refused, which is why OUT goes before
            // --record.
            while (end < args.size() && args[end].rfind("--", 0) != 0)
                ++end;
            size_t count = end - (i + 1);
            if (count == 0 || count % 3 != 0)
                throw UsageError("--record needs NAME PATH PACKPATH (triples)");
            for (size_t k = i + 1; k < end; k += 3)
                writer.add({args[k], args[k + 1], args[k + 2]});
            // Leaves i on the last text used, and the loop's ++i then reaches the next option. For
            // "out --record a b c d e f --json x", end is 8, the triples start at 2 and 5, and i
            // becomes 7.
            i = end - 1;
        } else if (arg == "--json") {
            if (i + 1 >= args.size())
                throw UsageError("--json needs a FILE");
            addJsonFile(writer, args[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option: " + arg);
        } else if (!out) {
            // The first bare argument is OUT whatever its ending: "a.json b.json" reads b.json and
            // writes a.json.
            out = arg;
        } else if (arg.size() > 5 && arg.substr(arg.size() - 5) == ".json") {
            addJsonFile(writer, arg);
        } else {
            throw UsageError("unexpected argument: " + arg);
        }
    }
    if (!out)
        throw UsageError("missing OUT");
    // Reached only when all arguments and records have been accepted, so a mistake in any of them
    // leaves an existing OUT untouched.
    writer.writeTo(*out);
    std::printf("index: wrote %s (%zu records)\n", out->c_str(), writer.size());
    return EXIT_OK;
}

} // namespace

int runIndexCommand(int argc, char **argv) {
    return runCommand("index", USAGE, argc, argv, writeIndex);
}
