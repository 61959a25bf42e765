// The desktop application.

#include <string>
#include <vector>

#include "shell/entry.hpp"

int main(int argc, char** argv) {
    // Skips the program name; argc may be 0, which gives an empty list.
    return vantorelle::run_application(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
