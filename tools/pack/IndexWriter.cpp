#include "pack/IndexWriter.h"

#include "pack/AtomicOutput.h"

#include <stdexcept>

namespace velmor::pack {
namespace {

void putBe32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void putText(std::string &out, const std::string &text) {
    out.push_back(static_cast<char>((text.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(text.size() & 0xff));
    out += text;
}

void checkText(const char *field, const std::string &text) {
    if (text.size() > IndexWriter::MAX_TEXT_BYTES)
        throw std::runtime_error(std::string(field) + " too long for the index (" +
                                 std::to_string(text.size()) + " bytes, at most " +
                                 std::to_string(IndexWriter::MAX_TEXT_BYTES) +
                                 "): " + text.substr(0, 80) + "...");
}

} // namespace

void IndexWriter::add(IndexRecord record) {
    checkText("Name", record.name);
    checkText("Path", record.path);
    checkText("PackPath", record.packPath);
    if (_paths.count(record.path))
        throw std::runtime_error("asset path listed twice: " + record.path);
    if (_records.size() >= static_cast<size_t>(INT32_MAX))
        throw std::runtime_error("too many records for the index");
    _paths.insert(record.path);
    _records.push_back(std::move(record));
}

std::string IndexWriter::bytes() const {
    std::string out;
    putBe32(out, static_cast<uint32_t>(_records.size()));
    for (const auto &r : _records) {
        putText(out, r.name);
        putText(out, r.path);
        putText(out, r.packPath);
    }
    return out;
}

void IndexWriter::writeTo(const std::string &out) const {
    AtomicOutput output(out);
    output.write(bytes());
    output.commit();
}

} // namespace velmor::pack
