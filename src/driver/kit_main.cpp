#include <iostream>
#include <string>
#include <vector>

#include "base/console.h"
#include "driver/kit_run.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    kervo::Console console{std::cout, std::cerr};
    const int code = kervo::kit::kit_run(args, console);
    std::cout.flush();
    return code;
}
