// Shows recursion at work: prints the ten digits, then the same digits reversed by getReverse.

#include "reverse.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

int main() {
  const std::string myString = "0123456789";
  std::cout << std::endl << "Before Recursion: " << myString << std::endl;

  std::string newString;
  newString = getReverse(myString, static_cast<int>(myString.length()) - 1);
  std::cout << "After Recursion: " << newString << std::endl;

  // Once the stream has failed it makes no more system calls, and nothing else here sets errno,
  // so errno still holds the reason the write or flush to standard output failed.
  if (!std::cout) {
    const int error = errno;
    std::cerr << "recursion-demo: write error: " << std::strerror(error) << std::endl;
    return 1;
  }
  return 0;
}
