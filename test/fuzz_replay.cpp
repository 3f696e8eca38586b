// SPDX-License-Identifier: MIT
// Runs the fuzz target once on each file it is given, and on each file in each directory it is
// given, for compilers without libFuzzer. Arguments that start with '-' are libFuzzer's options
// and are ignored, so the same command line replays a corpus with either build.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Runs the fuzz target on the contents of the file at path; returns false if it can't be opened.
bool replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "reverse-fuzz: cannot open " << path << '\n';
    return false;
  }
  std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') {
      continue;
    }
    const std::filesystem::path arg = argv[i];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        files.push_back(entry.path());
      }
    } else {
      files.push_back(arg);
    }
    for (const auto& file : files) {
      if (!replay(file)) {
        return 1;
      }
      ++replayed;
    }
  }
  std::cout << "reverse-fuzz: replayed " << replayed << " inputs\n";
  return replayed > 0 ? 0 : 1;
}
