// SPDX-License-Identifier: MIT
// Shows recursion at work: prints the ten digits, then the same digits reversed by getReverse.

#include "reverse.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Writes "recursion-demo: write error" to standard error, followed by ": " and the reason for
// error unless error is 0, as one line in a single write, so that the line cannot be interleaved
// with what other processes write to the same standard error.
void reportWriteError(int error) {
  std::string line = "recursion-demo: write error";
  if (error != 0) {
    line += ": ";
    line += std::strerror(error);
  }
  line += '\n';
  // If standard error fails too, there is nowhere left to say so; the exit status still does.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Returns 0 if everything written to standard output reached the system; otherwise reports the
// error and returns 1. Some file systems report a failed write only when the file is closed, so
// standard output is closed here, which also leaves nothing for the flush at exit to write.
int finishOutput() {
  // Once the stream has failed it makes no more system calls, and nothing since has set errno, so
  // errno still holds the reason the write or flush failed, or 0 if the system gave none.
  if (!std::cout) {
    reportWriteError(errno);
    return 1;
  }
  if (::close(STDOUT_FILENO) != 0) {
    reportWriteError(errno);
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  // Start-up code may leave errno set; from here on only a failed write or flush sets it.
  errno = 0;
  const std::string myString = "0123456789";
  std::cout << std::endl << "Before Recursion: " << myString << std::endl;

  std::string newString;
  newString = getReverse(myString, static_cast<int>(myString.length()) - 1);
  std::cout << "After Recursion: " << newString << std::endl;

  return finishOutput();
}
