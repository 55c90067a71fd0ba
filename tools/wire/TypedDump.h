#pragma once
// A readable dump of a typed object: one value per line, each with its type name, nested values
// indented by two spaces.

#include <string>

#include "net/client/data/ITObject.h"

namespace velmor::wire {

std::string typedDump(const client::ITObject &obj);

} // namespace velmor::wire
