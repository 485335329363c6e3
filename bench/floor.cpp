// The floor a converter cannot beat: one process that reads its input file
// once and writes an output of the converter's output size, with no work in
// between. The output bytes come from a reference file of that size (the
// converter's own output from an earlier run), so the floor also reads as many
// bytes as it writes, as the converter reads its sample files.
//
//   kervo_bench_floor INPUT REFERENCE OUTPUT
//
// Plain read(2) and write(2) in 64 KiB blocks, as cat does.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kBlock = 64 * 1024;

bool copy(int from, int to, std::vector<char>& buffer) {
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) return true;
        if (to < 0) continue;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) return false;
            done += put;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Use: kervo_bench_floor INPUT REFERENCE OUTPUT\n");
        return 2;
    }
    std::vector<char> buffer(kBlock);
    const int input = open(argv[1], O_RDONLY);
    const int reference = open(argv[2], O_RDONLY);
    const int output = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || reference < 0 || output < 0 || !copy(input, -1, buffer) || !copy(reference, output, buffer) ||
        close(output) != 0) {
        std::perror("kervo_bench_floor");
        return 1;
    }
    close(input);
    close(reference);
    return 0;
}
