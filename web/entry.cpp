// The page's way into kervo and kervo-kit: the very run functions of the two
// command-line programs, called with an argument vector as a shell would pass
// it, their standard output and error handed to the page as they fill.

#include <emscripten.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "driver/kit_run.h"
#include "driver/run.h"

namespace {

// Hands a stream's bytes to the page's Module.kervoPrint(stream, bytes): a
// line at a time, so that the page shows a long conversion's lines as they
// come, and byte for byte, so that what the page shows is what a terminal
// would (the page's tests compare it with the command line's).
EM_JS(void, kervo_web_print, (int stream, const char* bytes, int length), {
    Module.kervoPrint(stream, HEAPU8.slice(bytes, bytes + length));
});

class PageStreamBuffer : public std::streambuf {
public:
    explicit PageStreamBuffer(int stream) : stream_(stream) {}
    ~PageStreamBuffer() override { hand_over(); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        if (c == '\n') hand_over();
        return c;
    }
    int sync() override {
        hand_over();
        return 0;
    }

private:
    void hand_over() {
        if (pending_.empty()) return;
        kervo_web_print(stream_, pending_.data(), static_cast<int>(pending_.size()));
        pending_.clear();
    }
    int stream_;
    std::string pending_;
};

}  // namespace

// program 0 runs kervo, 1 kervo-kit; argv[0] is the invocation name. Returns
// the program's exit code.
extern "C" EMSCRIPTEN_KEEPALIVE int kervo_web_run(int program, int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    PageStreamBuffer out_buffer(1);
    PageStreamBuffer err_buffer(2);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    kervo::Console console{out, err};
    const int code = program == 1 ? kervo::kit::kit_run(args, console) : kervo::run(args, console);
    out.flush();
    err.flush();
    return code;
}
