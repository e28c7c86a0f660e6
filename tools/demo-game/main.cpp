// zarvo-demo-game: the game client of the demo content. It prints what the launcher started it
// with, the session token hidden, and ends. With ZARVO_DEMO_GAME_REPORT set it also writes that
// text to the named file: the launcher starts the game without a console on Windows, where
// nothing printed would be seen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string report(int argc, char** argv) {
    std::string text =
        "Zarvo Online (demo game client) started with " + std::to_string(argc - 1) + " arguments:\n";
    constexpr const char* token_prefix = "--session-token=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(token_prefix, 0) == 0) {
            const std::size_t length = argument.size() - std::strlen(token_prefix);
            text +=
                std::string("  ") + token_prefix + "<hidden, " + std::to_string(length) + " characters>\n";
        } else {
            text += "  " + argument + "\n";
        }
    }
    text += "The launcher's work is done: a real game would start here.\n";
    return text;
}

void write_report(const std::string& text) {
#if defined(_WIN32)
    const wchar_t* path = ::_wgetenv(L"ZARVO_DEMO_GAME_REPORT");
    std::FILE* file = path != nullptr && *path != L'\0' ? ::_wfopen(path, L"wb") : nullptr;
#else
    const char* path = std::getenv("ZARVO_DEMO_GAME_REPORT");
    std::FILE* file = path != nullptr && *path != '\0' ? std::fopen(path, "wb") : nullptr;
#endif
    if (file == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string text = report(argc, argv);
    std::fputs(text.c_str(), stdout);
    write_report(text);
    return 0;
}
