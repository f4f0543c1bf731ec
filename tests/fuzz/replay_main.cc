// Replays fuzz inputs through a fuzz target without libFuzzer: every file
// named on the command line, or found in a directory named there, is one
// input. A crash fails the run; so each input the fuzzers ever found is a
// regression test in the ordinary build.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replay_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return 1;
}

int replay(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return replay_file(path);
  int count = 0;
  DIR* dir = opendir(path.c_str());
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') count += replay(path + "/" + entry->d_name);
  }
  closedir(dir);
  return count;
}

}  // namespace

int main(int argc, char* argv[]) {
  int count = 0;
  for (int i = 1; i < argc; ++i) count += replay(argv[i]);
  std::fprintf(stderr, "replayed %d inputs\n", count);
  return count > 0 ? 0 : 1;
}
