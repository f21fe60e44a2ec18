// The floor for filling a list: the same strings ("item 1" ... "item N")
// copied into a vector of strings, best of five. Prints the seconds.
//
//     vum-bench-lists COUNT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COUNT\n", argv[0]);
        return 2;
    }
    long count = std::atol(argv[1]);
    std::vector<std::string> source;
    source.reserve(size_t(count));
    for (long i = 1; i <= count; i++) source.push_back("item " + std::to_string(i));
    double best = 1e9;
    size_t sum = 0;
    for (int round = 0; round < 5; round++) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> items;
        for (const std::string& s : source) items.push_back(s);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        sum += items.size();
    }
    std::printf("%.6f %zu\n", best, sum);
    return 0;
}
