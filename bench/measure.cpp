// Runs a command several times and prints what a run cost: the median wall
// time, the median CPU time (user + system) and the largest peak resident set
// of the runs. The figures come from the kernel (wait4's rusage, a monotonic
// clock), at microsecond resolution, for the child alone.
//
//   kervo_bench_measure [-r RUNS] [-w WARMUPS] [-l LIST] [-o FILE] -- PROGRAM ARGS...
//
// With -l, one run is the whole list: PROGRAM is started once per line of LIST,
// one after another, with every "{}" in ARGS replaced by the line; the run's
// wall and CPU times are the totals and its peak is the largest of any process.
// The child's standard output goes to FILE (default /dev/null); its standard
// input and error are /dev/null.
//
// Prints one line: wall seconds, CPU seconds, peak kilobytes, failed processes
// (a non-zero exit or a signal, over all runs, warm-ups included).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Cost {
    double wall_seconds = 0;
    double cpu_seconds = 0;
    long peak_kilobytes = 0;
    int failures = 0;
};

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Starts one process and waits for it; adds its CPU time and peak to `cost`.
void run_once(const std::vector<std::string>& argv, const std::string& output, Cost& cost) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("kervo_bench_measure: fork");
        std::exit(2);
    }
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("kervo_bench_measure: wait4");
            std::exit(2);
        }
    }
    cost.cpu_seconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.peak_kilobytes = std::max(cost.peak_kilobytes, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++cost.failures;
}

std::vector<std::string> substitute(const std::vector<std::string>& command, const std::string& item) {
    std::vector<std::string> argv = command;
    for (std::string& a : argv) {
        for (std::size_t at = a.find("{}"); at != std::string::npos; at = a.find("{}", at + item.size()))
            a.replace(at, 2, item);
    }
    return argv;
}

Cost run_batch(const std::vector<std::string>& command, const std::vector<std::string>& items,
               const std::string& output) {
    Cost cost;
    const double start = now_seconds();
    if (items.empty()) {
        run_once(command, output, cost);
    } else {
        for (const std::string& item : items) run_once(substitute(command, item), output, cost);
    }
    cost.wall_seconds = now_seconds() - start;
    return cost;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "Use: kervo_bench_measure [-r RUNS] [-w WARMUPS] [-l LIST] [-o FILE] -- PROGRAM ARGS...\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int warmups = 1;
    std::string list_path;
    std::string output = "/dev/null";
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (option == "-r") runs = std::atoi(value.c_str());
        else if (option == "-w") warmups = std::atoi(value.c_str());
        else if (option == "-l") list_path = value;
        else if (option == "-o") output = value;
        else usage();
    }
    if (i + 1 >= argc || runs < 1 || warmups < 0) usage();
    const std::vector<std::string> command(argv + i + 1, argv + argc);

    std::vector<std::string> items;
    if (!list_path.empty()) {
        std::ifstream list(list_path);
        if (!list) {
            std::fprintf(stderr, "kervo_bench_measure: cannot read %s\n", list_path.c_str());
            return 2;
        }
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) items.push_back(line);
    }

    int failures = 0;
    for (int w = 0; w < warmups; ++w) failures += run_batch(command, items, output).failures;
    std::vector<double> walls, cpus;
    long peak = 0;
    for (int r = 0; r < runs; ++r) {
        const Cost cost = run_batch(command, items, output);
        walls.push_back(cost.wall_seconds);
        cpus.push_back(cost.cpu_seconds);
        peak = std::max(peak, cost.peak_kilobytes);
        failures += cost.failures;
    }
    std::printf("%.6f %.6f %ld %d\n", median(walls), median(cpus), peak, failures);
    return 0;
}
