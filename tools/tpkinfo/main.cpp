// tpkinfo: shows what a pack image file holds without splitting it.
#include <iostream>

#include "tools/tpkinfo/image_report.h"

#ifdef _WIN32
#include <string>
#include <vector>

#include <windows.h>

// Windows hands a program its arguments in UTF-16; the narrow ones are in the ANSI code page,
// which cannot hold every file name. The command takes them in UTF-8.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(size > 0 ? std::size_t(size) : 1, '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, word.data(), size, nullptr, nullptr);
        word.resize(word.size() - 1);
        words.push_back(std::move(word));
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    return tpkinfo::run_tpkinfo(argc, argv.data(), std::cout, std::cerr);
}
#else
int main(int argc, char** argv) { return tpkinfo::run_tpkinfo(argc, argv, std::cout, std::cerr); }
#endif
