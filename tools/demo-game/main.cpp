// zarvo-demo-game: the game client of the demo content. It prints what the launcher started it
// with, the session token hidden, and ends.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::printf("Zarvo Online (demo game client) started with %d arguments:\n", argc - 1);
    constexpr const char* token_prefix = "--session-token=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(token_prefix, 0) == 0) {
            const std::size_t length = argument.size() - std::strlen(token_prefix);
            std::printf("  %s<hidden, %zu characters>\n", token_prefix, length);
        } else {
            std::printf("  %s\n", argument.c_str());
        }
    }
    std::printf("The launcher's work is done: a real game would start here.\n");
    return 0;
}
