#include <iostream>

#include "cli/Cli.h"

int main(int argc, char** argv) { return rle::cli::RunCli(argc, argv, std::cin, std::cout, std::cerr); }
