#pragma once
// This machine's name and this process's number, as a worker tells itself
// apart from the others on a shared queue: "host:pid".

#include <string>

namespace korvalo {

std::string host_and_process();

}  // namespace korvalo
