// Reads the reasons the release wrote for the artefacts it left out.
#include "left_out.h"

#include <fstream>

std::string left_out_reason(const std::string& artefact) {
  std::ifstream in(THROVA_BUILD_DIR "/release-left-out");
  const std::string key = artefact + ": ";
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  return "";
}
