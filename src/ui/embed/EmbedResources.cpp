// Build step: turns the files under content/embed/ into the table of built-in resources.
// UI package sources (ui/*.json) become package descriptors named "<path>_fui"; every other file
// is embedded as it is, named by its path without the extension. All names start "base/embed/".
//
//   velmor-ui-embed OUT.cpp ROOT_DIR FILE...

#include "engine/Files.h"
#include "ui/UIPackageJson.h"
#include "ui/UIPackageReader.h"
#include "ui/UIPackageWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using velmor::ui::UIPackageError;

namespace {

std::vector<std::uint8_t> readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string resourceName(const fs::path &relative, bool uiPackage) {
    fs::path withoutExtension = relative;
    withoutExtension.replace_extension();
    std::string name = "base/embed/" + withoutExtension.generic_string();
    return uiPackage ? name + "_fui" : name;
}

void writeTable(std::ostream &out, const std::map<std::string, std::vector<std::uint8_t>> &all) {
    out << "// Generated at build time from content/embed/; do not edit.\n"
        << "#include \"ui/BuiltinResources.h\"\n\nnamespace velmor::ui {\nnamespace {\n";
    int index = 0;
    for (const auto &[name, bytes] : all) {
        out << "const std::uint8_t data" << index++ << "[] = {";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            out << (i % 16 == 0 ? "\n    " : " ") << static_cast<int>(bytes[i]) << ",";
        }
        if (bytes.empty())
            out << "0";
        out << "\n};\n";
    }
    out << "const EmbeddedResource table[] = {\n";
    index = 0;
    for (const auto &[name, bytes] : all) {
        out << "    {\"" << name << "\", data" << index++ << ", " << bytes.size() << "},\n";
    }
    if (all.empty())
        out << "    {\"\", nullptr, 0},\n";
    out << "};\n} // namespace\n\nstd::span<const EmbeddedResource> embeddedResources() {\n"
        << "    return {table, " << all.size() << "};\n}\n\n} // namespace velmor::ui\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::cerr << "usage: velmor-ui-embed OUT.cpp ROOT_DIR FILE...\n";
        return 2;
    }
    fs::path root = argv[2];
    std::map<std::string, std::vector<std::uint8_t>> all;
    for (int i = 3; i < argc; ++i) {
        fs::path file = argv[i];
        fs::path relative = fs::relative(file, root);
        std::string rel = relative.generic_string();
        bool uiPackage = rel.rfind("ui/", 0) == 0 && relative.extension() == ".json";
        for (char c : rel) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
                std::cerr << "velmor-ui-embed: unusable file name " << rel << "\n";
                return 1;
            }
        }
        try {
            auto bytes = readFile(file);
            if (uiPackage) {
                std::string text(bytes.begin(), bytes.end());
                bytes = velmor::ui::UIPackageWriter::write(
                    velmor::ui::UIPackageJson::parse(text, file.parent_path()));
            }
            auto name = resourceName(relative, uiPackage);
            if (all.count(name)) {
                std::cerr << "velmor-ui-embed: two files give the name " << name << "\n";
                return 1;
            }
            all[name] = std::move(bytes);
        } catch (const std::exception &e) {
            std::cerr << "velmor-ui-embed: " << rel << ": " << e.what() << "\n";
            return 1;
        }
    }
    std::ostringstream text;
    writeTable(text, all);
    // Through a temporary file so an interrupted build leaves no half table behind; a lost table
    // after a power loss is only built again.
    fs::path out = argv[1];
    if (!velmor::engine::Files::replace(out, text.str(),
                                        velmor::engine::Files::Durability::Atomic)) {
        std::cerr << "velmor-ui-embed: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
