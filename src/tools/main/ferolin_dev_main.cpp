// ferolin-dev: the developer command line.
#include <string>
#include <vector>

#include "tools/cli.hpp"

int main(int argc, char** argv) {
  return zuv::cli_main(std::vector<std::string>(argv + 1, argv + argc));
}
