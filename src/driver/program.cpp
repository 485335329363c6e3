/*
 * Wraps a program's work in two layers: program_main prepares the process and the console, then
 * calls a run function, which goes through run_program to reach the body. Other exceptions than
 * Fatal and bad_alloc pass through both.
 */
#include "driver/program.h"

#include <cerrno>
#include <iostream>
#include <new>

#include "base/platform.h"
#include "driver/names.h"

namespace kervo {

int run_program(const std::vector<std::string>& args, Console& console, const char* default_name,
                ProgramBody body) {
    try {
        console.program_name = args.empty() ? default_name : program_name_from(args[0]);
        // Without arguments there is no first element to step over, so the range stays empty.
        const std::vector<std::string> options(args.empty() ? args.begin() : args.begin() + 1, args.end());
        return body(options, console);
    } catch (const Fatal& fatal) {
        console.out.flush();
        console.err << fatal.line << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        console.out.flush();
        // ENOMEM is passed explicitly, as bad_alloc need not set errno.
        console.err << console.system_error(ENOMEM).line << '\n';
        return 1;
    }
}

int program_main(int argc, char** argv, int (*run)(const std::vector<std::string>& args, Console& console)) {
    platform::start_program();
    const std::vector<std::string> args = platform::arguments(argc, argv);
    Console console{std::cout, std::cerr};
    const int code = run(args, console);
    std::cout.flush();
    return code;
}

}  // namespace kervo
