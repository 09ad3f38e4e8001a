// The markup engine on one long script of 1x, 4x and 16x size (64 KiB at
// 1x), converted whole and fed in 4 KiB chunks: the growth of the time
// against 1x. Converted whole, a time growing with the size factor means the
// buffers grow without copying the text once for every 20 bytes. Fed in
// chunks, every chunk copies the text collected so far in and out of the
// caller's array, so that time grows with the square of the size over the
// chunk size.
#include "jvm/natives/test/MarkupFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

namespace jvm = tarnel::jvm;

// A script of about `bytes` bytes: code lines with a Latin-1 character, so
// the text kept between chunks goes through its single-byte form.
std::string script(std::size_t bytes) {
    std::string doc = "<script>";
    while (doc.size() < bytes) doc += "var caf\xE9 = 'x' + i; // line\n";
    return doc + "</script>";
}

// The best of three runs, in seconds.
double seconds(const std::string& doc, std::size_t chunk) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const jvm::test::Converted c = jvm::test::convert(jvm::markup::kHtml, doc, chunk, {true, false, false});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (c.status != 0) {
            std::fprintf(stderr, "status %d\n", c.status);
            std::exit(1);
        }
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main() {
    constexpr std::size_t kBase = 64 * 1024, kChunk = 4096;
    std::printf("%-6s %10s %12s %8s %12s %8s\n", "size", "bytes", "whole s", "growth", "chunked s", "growth");
    double whole1 = 0, chunked1 = 0;
    for (std::size_t factor : {1u, 4u, 16u}) {
        const std::string doc = script(kBase * factor);
        const double whole = seconds(doc, 0), chunked = seconds(doc, kChunk);
        if (factor == 1) whole1 = whole, chunked1 = chunked;
        std::printf("%-6s %10zu %12.4f %8.2f %12.4f %8.2f\n", (std::to_string(factor) + "x").c_str(), doc.size(), whole,
                    whole / whole1, chunked, chunked / chunked1);
    }
    return 0;
}
