/*
 * Collects asset records in memory and encodes them as a pack's index. Adding checks a record's
 * lengths and path before changing anything, so a refused record leaves the writer as it was. The
 * vector keeps the order of writing; the set only finds repeated paths. Writing encodes the whole
 * index first and then hands it to an AtomicOutput.
 */
#include "pack/IndexWriter.h"

#include "pack/AtomicOutput.h"

#include "net/client/codec/ByteArray.h"

#include <stdexcept>

namespace velmor::pack {
namespace {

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
    // The count is stored as an int32, so a larger number would not survive the cast in bytes.
    if (_records.size() >= static_cast<size_t>(INT32_MAX))
        throw std::runtime_error("too many records for the index");
    // The path is copied before the record is moved from.
    _paths.insert(record.path);
    _records.push_back(std::move(record));
}

std::string IndexWriter::bytes() const {
    client::ByteArray out;
    out.writeInt(static_cast<int32_t>(_records.size()));
    for (const auto &r : _records) {
        out.writeString(r.name);
        out.writeString(r.path);
        out.writeString(r.packPath);
    }
    return {out.bytes().begin(), out.bytes().end()};
}

void IndexWriter::writeTo(const std::string &out, bool durable) const {
    AtomicOutput output(out);
    output.write(bytes());
    output.commit(durable);
}

} // namespace velmor::pack
