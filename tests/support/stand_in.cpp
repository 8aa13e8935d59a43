#include "support/stand_in.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "support/files.h"

namespace testing_support {

StartRecord waitForStartRecord(const std::string& folder) {
  StartRecord record;
  const std::string path = folder + "/started.txt";
  // Only a guard against a hang: the record normally appears at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) record.entries[line.substr(0, equals)] = line.substr(equals + 1);
  }
  record.written = true;
  describeStart(record);
  return record;
}

}  // namespace testing_support
