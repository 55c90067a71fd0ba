#pragma once
// The sub-commands of velmor-wire; each returns the process exit status.

#include <string>
#include <vector>

namespace velmor::wire {

int runEncode(const std::vector<std::string> &args);
int runDecode(const std::vector<std::string> &args);
int runFrames(const std::vector<std::string> &args);
int runCall(const std::vector<std::string> &args);
int runLoad(const std::vector<std::string> &args);

// All of standard input as bytes.
std::vector<unsigned char> readStdin();

} // namespace velmor::wire
