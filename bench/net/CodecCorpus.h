#pragma once
// Realistic game messages for the codec benchmark, and their twins in the peers' own trees.

#include <memory>
#include <string>
#include <vector>

#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "net/client/data/TObject.h"

namespace velmor::bench {

struct CorpusMessage {
    std::string name;
    std::shared_ptr<client::TObject> obj;
};

// A lobby list of 50 rooms, a table state with 4 players and 52 cards, a 20-key login answer and
// a chat history of about 2 KB.
std::vector<CorpusMessage> codecCorpus();

nlohmann::json toNlohmann(const client::ITObject &obj);
msgpack::object toMsgpack(const client::ITObject &obj, msgpack::zone &zone);

} // namespace velmor::bench
