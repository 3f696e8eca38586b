// SPDX-License-Identifier: MIT
// Runs the fuzz target once on each file it is given, and on each file in each directory it is
// given, for compilers without libFuzzer. Arguments that start with '-' are libFuzzer's options
// and are ignored, so the same command line replays a corpus with either build. If the target
// crashes or aborts on an input, the replayer names the input's file before the process ends.

#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The start of the line that names the input being replayed, ready for the signal handler.
std::string crashLine;

// Returns the name of a signal that ends a crashed target.
const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "SIGILL";
  }
}

// Writes the line that names the input and the signal, then lets the signal end the process as
// it would have. Uses only calls that are safe in a signal handler.
extern "C" void onCrash(int signal) {
  const char* name = signalName(signal);
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, crashLine.data(), crashLine.size());
  written = ::write(STDERR_FILENO, name, std::strlen(name));
  written = ::write(STDERR_FILENO, ")\n", 2);
  if (std::signal(signal, SIG_DFL) != SIG_ERR) {
    [[maybe_unused]] const int raised = std::raise(signal);
  }
}

// Catches the signals that end a crashed target, on a stack of their own, so that even a stack
// overflow is reported.
void catchCrashes() {
  static std::vector<char> altStack(1U << 16U);
  stack_t stack{};
  stack.ss_sp = altStack.data();
  stack.ss_size = altStack.size();
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = onCrash;
  action.sa_flags = SA_ONSTACK;
  for (const int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    sigaction(signal, &action, nullptr);
  }
}

// Runs the fuzz target on the contents of the file at path; returns false if it can't be opened.
bool replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "reverse-fuzz: cannot open " << path << '\n';
    return false;
  }
  std::vector<std::uint8_t> input{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  crashLine = "reverse-fuzz: the target failed on the input in " + path.string() + " (";
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  catchCrashes();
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
