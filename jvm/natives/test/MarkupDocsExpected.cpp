// Prints what the markup engine makes of the documents that the Java
// program MarkupDocs encodes through the row, in the same form, so that a
// test compares the two.
#include "jvm/natives/test/MarkupFixture.h"

#include <cstdio>

int main() {
    using namespace tarnel::jvm;
    const struct {
        const char* label;
        std::int32_t kind;
        const char* document;
        std::size_t chunk;
    } documents[] = {
        {"html", markup::kHtml, "<html><body><p class=x>Hello &amp; <b>world</b><table><tr><td>a<td>b</table>", 7},
        {"wml", markup::kWmlVariables, "<wml><card id=\"c\"><p align=\"center\">Hi $(name:e)<br />there</p></card></wml>", 5},
    };
    for (const auto& d : documents) {
        const test::Converted c = test::convert(d.kind, d.document, d.chunk);
        if (c.status != 0) return 1;
        std::printf("%s ", d.label);
        for (std::uint8_t b : c.output) std::printf("%02x", b);
        std::printf("\n");
    }
    return 0;
}
