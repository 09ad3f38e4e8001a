/*
 * Packs a byte stream block by block and unpacks it again. On the way out a block's rotations are
 * sorted, the result becomes move-to-front indices, repeated indices are shortened, and a prefix
 * code over value classes writes them; a block that would not shrink is stored as it is. The way
 * back undoes these steps in reverse and also accepts a block kind with back-references. The
 * working data sits in the caller's CompressorState, whose arrays one step fills and the next
 * reads or reuses, so the order of steps matters. Both directions share the seed order and the
 * code builder, so changing either breaks existing streams.
 */
#include "jvm/crypto/BlockCompressor.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnel::jvm {

namespace {

// The end travels as a symbol just above the 256 byte values, which lets the decoder recognise it
// with v > 255.
constexpr int kSymbolEnd = 256;
// Four written symbols plus a count of at most 254, so the count is itself a byte value and cannot
// collide with kSymbolEnd.
constexpr int kMaxRun = 258;
// Bit 8 lies just above the symbol byte; the count of the rest goes into bits 16 and up of the
// same word.
constexpr std::uint32_t kRunMark = 0x100;
constexpr int kCodedHeaderBytes = 2;
// Classes 1 to 10 at four bits each.
constexpr int kWeightBytes = 5;
constexpr int kLzAreaSize = 2 * kCryBlockSize;

// Each class: the first value and the extra bits that follow its code.
constexpr int kClassBase[kCryClasses] = {0, 1, 2, 4, 6, 10, 14, 22, 30, 46, 78};
// Symbol 12, for example, belongs to class 5 (base 10) and sends 12 - 10 = 2 in two extra bits.
// Class 10 needs eight bits because it must also reach the end symbol: 256 - 78 = 178.
constexpr int kClassExtra[kCryClasses] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 8};

constexpr std::array<std::uint8_t, kSymbolEnd + 1> classTable() {
    std::array<std::uint8_t, kSymbolEnd + 1> t{};
    for (int v = 0; v <= kSymbolEnd; ++v) {
        int c = 0;
        while (c + 1 < kCryClasses && kClassBase[c + 1] <= v) ++c;
        t[v] = static_cast<std::uint8_t>(c);
    }
    return t;
}
constexpr auto kClassOf = classTable();

// The last byte value of a class that the size estimate counts (class 10
// stops at 255; the end symbol is counted on its own).
constexpr int classLast(int c) { return c + 1 < kCryClasses ? kClassBase[c + 1] - 1 : 255; }

// The start order of move-to-front: the commonest text characters first,
// then the other printable ones, then every other byte, each run ascending
// after the first.
constexpr std::uint8_t kSeedText[] = {
    0x20, 0x65, 0x74, 0x6E, 0x6F, 0x61, 0x69, 0x72, 0x73, 0x6C, 0x64, 0x63, 0x70, 0x0A, 0x68, 0x75, 0x6D, 0x67, 0x2C,
    0x77, 0x66, 0x79, 0x2E, 0x76, 0x49, 0x62, 0x43, 0x4D, 0x53, 0x39, 0x6B, 0x41, 0x50, 0x31, 0x44, 0x52, 0x54, 0x45,
    0x57, 0x78, 0x28, 0x29, 0x37, 0x42, 0x35, 0x4E, 0x2D, 0x48, 0x55, 0x22, 0x3A, 0x27, 0x30, 0x2F, 0x32, 0x33, 0x36,
    0x46, 0x34, 0x4C, 0x4F, 0x38, 0x2B, 0x4A, 0x4B, 0x5A, 0x40, 0x47, 0x7A, 0x3F, 0x56, 0x59, 0x6A, 0x71};
static_assert(sizeof kSeedText == 74);

constexpr std::array<std::uint8_t, 256> seedOrder() {
    std::array<std::uint8_t, 256> order{};
    bool placed[256] = {};
    int n = 0;
    for (std::uint8_t b : kSeedText) {
        placed[b] = true;
        order[n++] = b;
    }
    // The space 0x20 is already in the seed text, so starting at 0x21 still covers the printable
    // range: 74 seeds and the 22 characters left over fill slots 0 to 95.
    for (int b = 0x21; b <= 0x7E; ++b)
        if (!placed[b]) {
            placed[b] = true;
            order[n++] = static_cast<std::uint8_t>(b);
        }
    for (int b = 0; b < 256; ++b)
        if (!placed[b]) {
            placed[b] = true;
            order[n++] = static_cast<std::uint8_t>(b);
        }
    return order;
}
constexpr auto kSeedOrder = seedOrder();
static_assert(kSeedOrder[74] == 0x21 && kSeedOrder[95] == 0x7E && kSeedOrder[96] == 0x00 && kSeedOrder[255] == 0xFF);

// Leaves are nodes 0 to 10, one per class, and joined pairs follow in the order they are made. A
// parent's index is therefore above its children's, and a walk along `parent` ends at kRoot.
struct Node {
    std::uint8_t weight = 0;
    std::uint8_t parent = 0;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
};

constexpr int kNodes = 2 * kCryClasses - 1;
constexpr int kRoot = kNodes - 1;

// Builds a Huffman tree, reads each class's code off it, then fills a flat lookup table. Encoder
// and decoder each run this on the same weights, so its choice among equal weights is part of the
// stream format.
constexpr CryClassCode buildClassCode(const std::uint8_t (&weights)[kCryClasses]) {
    Node nodes[kNodes] = {};
    bool joined[kNodes] = {};
    // With class 0 at 32 and the other ten held to 15, the root weighs at most 32 + 150 = 182, so
    // the sums fit the byte in Node. A class of weight 0 still joins the tree and gets a code,
    // which the end symbol may need.
    for (int c = 0; c < kCryClasses; ++c)
        nodes[c].weight = c > 0 && weights[c] > 15 ? std::uint8_t{15} : weights[c];
    for (int i = kCryClasses; i < kNodes; ++i) {
        // The lightest node not yet joined, the highest index among equals;
        // two are always left, and `best` never leaves 0..i-1.
        auto lightest = [&] {
            int best = 0;
            unsigned bestWeight = 0x100;
            for (int j = 0; j < i; ++j)
                if (!joined[j] && nodes[j].weight <= bestWeight) {
                    best = j;
                    bestWeight = nodes[j].weight;
                }
            joined[best] = true;
            nodes[best].parent = static_cast<std::uint8_t>(i);
            return best;
        };
        const int first = lightest();
        const int second = lightest();
        nodes[i].first = static_cast<std::uint8_t>(first);
        nodes[i].second = static_cast<std::uint8_t>(second);
        nodes[i].weight = static_cast<std::uint8_t>(nodes[first].weight + nodes[second].weight);
    }
    CryClassCode code;
    for (int c = 0; c < kCryClasses; ++c) {
        std::uint32_t bits = 0, length = 0;
        // The walk runs from leaf to root, so the branch nearest the root lands in the highest bit
        // and is sent first. With kFixedWeights, class 0 is the first child of node 19, which is
        // the root's second child: code 10, length 2.
        for (int node = c; node != kRoot; node = nodes[node].parent, ++length)
            if (nodes[nodes[node].parent].second == node) bits |= 1u << length;
        code.codes[c] = bits;
        code.lengths[c] = length;
        code.maxLength = std::max(code.maxLength, length);
    }
    for (int c = 0; c < kCryClasses; ++c) {
        // A code shorter than maxLength owns every table index that begins with it. In the fixed
        // code maxLength is 5, so class 0 (10, length 2) has a spread of 3 and fills entries 16 to
        // 23.
        const std::uint32_t spread = code.maxLength - code.lengths[c];
        for (std::uint32_t k = 0; k < (1u << spread); ++k)
            code.table[(code.codes[c] << spread) + k] = static_cast<std::uint8_t>(c);
    }
    return code;
}

constexpr std::uint8_t kFixedWeights[kCryClasses] = {32, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6};
constexpr CryClassCode kFixedCode = buildClassCode(kFixedWeights);

void yieldPoint(CompressorState& s) {
    // The callback is optional; without one the work simply runs on.
    if (s.yield) s.yield(s.yieldContext);
}

// ---- the block-sorting transform ----

bool isGroupStart(const CompressorState& s, int slot) { return (s.groupStarts[slot >> 5] >> (slot & 31)) & 1; }
void markGroupStart(CompressorState& s, int slot) { s.groupStarts[slot >> 5] |= 1u << (slot & 31); }

// Sorts items[0..m) by keys[0..m) in place: max-heap built from the middle
// down, the root swapped to the end; a child rises only when strictly
// larger, the right child only when strictly larger than the left. The
// order of equal keys is this procedure's.
void heapSort(std::uint16_t* items, std::uint32_t* keys, int m) {
    // Expects the subtrees below i to be heaps already. The sort is not stable, which matters only
    // for rotations that are wholly equal: their order can change which slot becomes `primary`,
    // but not the byte before them.
    auto siftDown = [&](int i, int size) {
        for (;;) {
            int child = 2 * i + 1;
            if (child >= size) return;
            if (child + 1 < size && keys[child + 1] > keys[child]) ++child;
            if (!(keys[child] > keys[i])) return;
            std::swap(items[child], items[i]);
            std::swap(keys[child], keys[i]);
            i = child;
        }
    };
    for (int i = m / 2; i >= 0; --i) siftDown(i, m);
    for (int end = m - 1; end > 0; --end) {
        std::swap(items[0], items[end]);
        std::swap(keys[0], keys[end]);
        siftDown(0, end);
    }
}

// Sorts the block's rotations by prefix doubling; leaves in `order` the
// position before each sorted rotation and in `primary` the slot of the
// rotation that starts at position 1.
void blockSort(CompressorState& s) {
    const int n = s.length;
    const std::uint8_t* block = s.block();
    std::int32_t start[256] = {};
    for (int p = 0; p < n; ++p) ++start[block[p]];
    for (int b = 1; b < 256; ++b) start[b] += start[b - 1];
    // After the summing, start[b] is the end of byte b's range. Filling each range from its end
    // while p falls keeps positions with equal first bytes ascending.
    for (int p = n - 1; p >= 0; --p) s.order[--start[block[p]]] = static_cast<std::uint16_t>(p);

    std::fill(std::begin(s.groupStarts), std::end(s.groupStarts), 0u);
    for (int slot = 0; slot < n; ++slot)
        if (slot == 0 || block[s.order[slot]] != block[s.order[slot - 1]]) markGroupStart(s, slot);

    // `symbols` is only scratch space here; moveToFront later overwrites each slot in use with a
    // plain index.
    std::uint32_t* keys = s.symbols;
    // On entry to a pass, slots in one group agree in their first h bytes. Ordering them by the
    // rank of the rotation h bytes later makes them agree in, or split by, 2h bytes.
    for (int h = 1; h < n; h <<= 1) {
        int group = 0;
        for (int slot = 0; slot < n; ++slot) {
            if (isGroupStart(s, slot)) group = slot;
            // All ranks are taken before any group is split, so the keys of this pass compare the
            // same prefix length throughout. A rank is the first slot of its group.
            s.rank[s.order[slot]] = static_cast<std::uint16_t>(group);
        }
        bool equalKeys = false;
        for (int first = 0; first < n;) {
            int end = first + 1;
            while (end < n && !isGroupStart(s, end)) ++end;
            if (end - first >= 2) {
                for (int slot = first; slot < end; ++slot) {
                    const int later = s.order[slot] + h; // h < n: one wrap at most
                    keys[slot] = s.rank[later < n ? later : later - n];
                }
                heapSort(s.order + first, keys + first, end - first);
                for (int slot = first + 1; slot < end; ++slot) {
                    // Marks are set only inside the group just sorted, so the search for the next
                    // group, which starts at `end`, is not disturbed. Equal keys ask for another
                    // pass; a block that repeats a shorter piece keeps them until h reaches n.
                    if (keys[slot] != keys[slot - 1])
                        markGroupStart(s, slot);
                    else
                        equalKeys = true;
                }
            }
            first = end;
        }
        yieldPoint(s);
        if (!equalKeys) break;
    }
    for (int slot = 0; slot < n; ++slot) {
        // Adding n - 1 steps back one position with wrap-around. For "banana" the sorted starts
        // 5,3,1,0,4,2 become 4,2,0,5,3,1, which spells "nnbaaa", and primary is 2, the slot
        // holding the block's first byte.
        s.order[slot] = static_cast<std::uint16_t>((s.order[slot] + n - 1) % n);
        if (s.order[slot] == 0) s.primary = slot;
    }
}

// ---- move-to-front, runs and the class code ----

void moveToFront(CompressorState& s) {
    std::uint8_t list[256];
    std::copy(kSeedOrder.begin(), kSeedOrder.end(), list);
    for (int slot = 0; slot < s.length; ++slot) {
        const std::uint8_t x = s.block()[s.order[slot]];
        // The list always holds all 256 byte values, so the search ends. A repeated byte is found
        // at the front and gives 0: a first "ee" yields 1, 0, as 0x65 is second in the seed order.
        int j = 0;
        while (list[j] != x) ++j;
        std::memmove(list + 1, list, static_cast<std::size_t>(j));
        list[0] = x;
        s.symbols[slot] = static_cast<std::uint32_t>(j);
    }
}

// Marks each run of 4..258 equal symbols at its fourth slot with the count
// of the rest, and counts the symbol values that will be written.
void runCount(CompressorState& s) {
    std::fill(std::begin(s.counts), std::end(s.counts), 0);
    for (int i = 0; i < s.length;) {
        const std::uint32_t v = s.symbols[i];
        int r = 1;
        while (i + r < s.length && r < kMaxRun && s.symbols[i + r] == v) ++r;
        // A run of exactly four still gets a count of 0, because the decoder expects one after any
        // four equal symbols. For ten symbols v, counts[v] grows by 4, counts[6] by 1, and the
        // fourth slot holds 0x60100 | v. Slots after it stay unmarked and are skipped by the
        // writer.
        if (r > 3) {
            s.symbols[i + 3] |= kRunMark | static_cast<std::uint32_t>(r - 4) << 16;
            s.counts[v] += 4;
            s.counts[r - 4] += 1;
        } else {
            s.counts[v] += r;
        }
        i += r;
    }
}

std::int32_t classCount(const CompressorState& s, int c) {
    std::int32_t sum = 0;
    for (int v = kClassBase[c]; v <= classLast(c); ++v) sum += s.counts[v];
    return sum;
}

// Class weights scaled so that class 0 weighs 32. Class 0 is never sent and
// the decoder takes 32 for it, so the encoder does too, also for a block
// without any symbol 0 (where the scaling would give it 0).
void classWeights(CompressorState& s) {
    const std::int32_t c0 = s.counts[0] != 0 ? s.counts[0] : 1;
    s.weights[0] = 32;
    for (int c = 1; c < kCryClasses; ++c) {
        // Adding c0 / 2 rounds to nearest: with 10 zeros and 3 symbols in the class, (96 + 5) / 10
        // gives 10.
        const auto w = static_cast<std::uint8_t>((32 * classCount(s, c) + c0 / 2) / c0);
        s.weights[c] = std::min<std::uint8_t>(w, 15);
    }
}

// ---- bits ----

bool putBits(CompressorState& s, std::uint32_t value, int count) {
    // `value` must fit in `count` bits, or it would spoil bits already queued. At most seven bits
    // stay behind after the loop; older ones above them are never cleared, as the narrowing to a
    // byte drops them.
    s.bitBuffer = s.bitBuffer << count | value;
    s.bitCount += count;
    while (s.bitCount > 7) {
        if (!s.putByte(s.outputContext, static_cast<std::uint8_t>(s.bitBuffer >> (s.bitCount - 8)))) return false;
        s.bitCount -= 8;
    }
    return true;
}

bool putSymbol(CompressorState& s, const CryClassCode& code, int v) {
    const int c = kClassOf[v];
    const bool ok = putBits(s, code.codes[c], static_cast<int>(code.lengths[c])) &&
                    putBits(s, static_cast<std::uint32_t>(v - kClassBase[c]), kClassExtra[c]);
    yieldPoint(s);
    return ok;
}

// The next stream byte into the bit buffer; false when the input ended.
bool pullByte(CompressorState& s) {
    const std::int32_t b = s.readByte(s.inputContext);
    if (b < 0) return false;
    s.bitBuffer = s.bitBuffer << 8 | static_cast<std::uint32_t>(b & 0xFF);
    s.bitCount += 8;
    return true;
}

// `count` bits, most significant first, or -1 when the input ended.
std::int32_t getBits(CompressorState& s, int count) {
    // A count of 0 reads nothing and gives 0, which getSymbol relies on for classes without extra
    // bits.
    while (s.bitCount < count)
        if (!pullByte(s)) return -1;
    s.bitCount -= count;
    return static_cast<std::int32_t>((s.bitBuffer >> s.bitCount) & ((1u << count) - 1));
}

std::int32_t getByte(CompressorState& s) {
    const std::int32_t b = s.readByte(s.inputContext);
    return b < 0 ? -1 : b & 0xFF;
}

// One symbol: the class from the bits at hand (missing bits read as 0),
// a byte more only while the class's code is longer than the bits at hand,
// then its extra bits. Never reads past the symbol's last byte.
std::int32_t getSymbol(CompressorState& s, const CryClassCode& code) {
    const std::uint32_t max = code.maxLength;
    const std::uint32_t mask = (1u << max) - 1;
    int c = 0;
    for (;;) {
        const auto have = static_cast<std::uint32_t>(s.bitCount);
        // Zero padding cannot mislead: in a prefix code, a match no longer than the bits at hand
        // rests on real bits only. With the fixed code and just 10 at hand, the index is 10000 =
        // 16, class 0 of length 2, and no byte is pulled. The mask removes bits already used.
        const std::uint32_t index =
            have >= max ? (s.bitBuffer >> (have - max)) & mask : (s.bitBuffer << (max - have)) & mask;
        c = code.table[index];
        if (code.lengths[c] <= have) break;
        if (!pullByte(s)) return -1;
    }
    s.bitCount -= static_cast<std::int32_t>(code.lengths[c]);
    const std::int32_t extra = getBits(s, kClassExtra[c]);
    return extra < 0 ? -1 : kClassBase[c] + extra;
}

// ---- block kinds of the decoder ----

std::int32_t readStoredBlock(CompressorState& s) {
    // The declarators are evaluated left to right, so the high byte is read first.
    const std::int32_t hi = getByte(s), lo = getByte(s);
    if (hi < 0 || lo < 0) return kCryBadData;
    const std::int32_t n = hi << 8 | lo;
    // The length is checked before the first byte is written into the block buffer.
    if (n > kCryBlockSize) return kCryBadData;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t b = getByte(s);
        if (b < 0) return kCryBadData;
        s.block()[i] = static_cast<std::uint8_t>(b);
    }
    s.length = n;
    if (n > 0 && !s.putBytes(s.outputContext, s.block(), n)) return kCryOutputRefused;
    return kCryOk;
}

std::int32_t readLzBlock(CompressorState& s) {
    const std::int32_t hi = getByte(s), lo = getByte(s);
    if (hi < 0 || lo < 0) return kCryBadData;
    const std::int32_t wanted = hi << 8 | lo;
    if (wanted > kLzAreaSize) return kCryBadData;
    s.bitBuffer = 0;
    s.bitCount = 0;
    std::uint8_t* out = s.area;
    std::int32_t n = 0;
    while (n < wanted) {
        const std::int32_t flag = getBits(s, 1);
        if (flag < 0) return kCryBadData;
        if (flag == 0) {
            const std::int32_t literal = getBits(s, 8);
            if (literal < 0) return kCryBadData;
            out[n++] = static_cast<std::uint8_t>(literal);
            continue;
        }
        // The field widths limit a back-reference to a distance of 31 and a count of 15.
        const std::int32_t distance = getBits(s, 5);
        const std::int32_t count = getBits(s, 4);
        if (distance < 0 || count < 0) return kCryBadData;
        // A source must lie within the bytes already produced, and the copy must end inside the
        // area. The last copy may carry n past `wanted`; the output then holds all n bytes.
        if (distance == 0 || distance > n || n + count > kLzAreaSize) return kCryBadData;
        // Copying byte by byte lets source and target overlap: after "ab", distance 2 and count 5
        // append "ababa". A memcpy would break this.
        for (std::int32_t i = 0; i < count; ++i, ++n) out[n] = out[n - distance];
    }
    s.length = n;
    if (n > 0 && !s.putBytes(s.outputContext, out, n)) return kCryOutputRefused;
    return kCryOk;
}

} // namespace

CryClassCode cryBuildClassCode(const std::uint8_t (&weights)[kCryClasses]) { return buildClassCode(weights); }

const CryClassCode& cryFixedClassCode() { return kFixedCode; }

// Takes s.length bytes in s.block() and returns the size in bytes that cryWriteCodedBlock will
// produce for the same flags, without any block header byte. It leaves symbols, primary and, if
// asked for, weights and code in the state for that call.
std::int32_t cryPrepareCodedBlock(CompressorState* state, bool sendWeights, bool withEnd) {
    CompressorState& s = *state;
    s.length = std::clamp(s.length, 0, kCryBlockSize);
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.primary = 0;
    blockSort(s);
    moveToFront(s);
    runCount(s);
    const CryClassCode* code = &kFixedCode;
    if (sendWeights) {
        classWeights(s);
        // The code is built from the weights as they will be sent, so the decoder arrives at the
        // same one.
        s.code = buildClassCode(s.weights);
        code = &s.code;
        yieldPoint(s);
    }
    std::int64_t bits = 0;
    for (int c = 0; c < kCryClasses; ++c)
        bits += std::int64_t{code->lengths[c] + static_cast<std::uint32_t>(kClassExtra[c])} * classCount(s, c);
    // classCount stops at value 255, so the end symbol's code and extra bits are added here.
    if (withEnd) bits += code->lengths[kClassOf[kSymbolEnd]] + kClassExtra[kClassOf[kSymbolEnd]];
    return static_cast<std::int32_t>((bits + 7) / 8) + kCodedHeaderBytes + (sendWeights ? kWeightBytes : 0);
}

// Must follow cryPrepareCodedBlock on the same state with the same flags, with putByte and
// outputContext set. With other flags s.code could belong to an earlier block or the size would
// not match.
std::int32_t cryWriteCodedBlock(CompressorState* state, bool sendWeights, bool withEnd) {
    CompressorState& s = *state;
    const CryClassCode& code = sendWeights ? s.code : kFixedCode;
    s.bitBuffer = 0;
    s.bitCount = 0;
    if (!putBits(s, static_cast<std::uint32_t>(s.primary) >> 8, 8) || !putBits(s, s.primary & 0xFF, 8))
        return kCryOutputRefused;
    if (sendWeights)
        for (int k = 0; k < kWeightBytes; ++k)
            if (!putBits(s, (s.weights[2 * k + 1] & 0x0Fu) | (s.weights[2 * k + 2] & 0x0Fu) << 4, 8))
                return kCryOutputRefused;
    for (int slot = 0; slot < s.length; ++slot) {
        const std::uint32_t symbol = s.symbols[slot];
        if (!putSymbol(s, code, static_cast<int>(symbol & 0xFF))) return kCryOutputRefused;
        if (symbol & kRunMark) {
            const int rest = static_cast<int>(symbol >> 16);
            if (!putSymbol(s, code, rest)) return kCryOutputRefused;
            // The mark sits on the run's fourth slot. For ten symbols from slot 5 it is at slot 8
            // with rest 6; slot becomes 14 and the loop moves on to 15, the first slot after the
            // run.
            slot += rest;
        }
    }
    if (withEnd && !putSymbol(s, code, kSymbolEnd)) return kCryOutputRefused;
    // Seven zero bits complete a started byte and write nothing when none is pending, so the block
    // ends on a byte boundary. What is left over is dropped when the next block resets bitCount.
    return putBits(s, 0, 7) ? kCryOk : kCryOutputRefused;
}

// Decodes up to the end symbol or until `limit` bytes are reached, then inverts both transforms
// and hands the result to putBytes. The flags must match those used for writing. The caller sets
// readByte, putBytes and their contexts first.
std::int32_t cryReadCodedBlock(CompressorState* state, std::int32_t limit, bool weightsSent, bool endExpected) {
    CompressorState& s = *state;
    limit = std::clamp(limit, 0, kCryBlockSize);
    s.bitBuffer = 0;
    s.bitCount = 0;
    const std::int32_t hi = getByte(s), lo = getByte(s);
    if (hi < 0 || lo < 0) return kCryBadData;
    s.primary = hi << 8 | lo;

    const CryClassCode* code = &kFixedCode;
    if (weightsSent) {
        s.weights[0] = 32;
        for (int k = 0; k < kWeightBytes; ++k) {
            const std::int32_t b = getByte(s);
            if (b < 0) return kCryBadData;
            s.weights[2 * k + 1] = static_cast<std::uint8_t>(b & 0x0F);
            s.weights[2 * k + 2] = static_cast<std::uint8_t>(b >> 4);
        }
        s.code = buildClassCode(s.weights);
        code = &s.code;
        yieldPoint(s);
    }

    std::uint8_t* block = s.block();
    std::int32_t n = 0;
    std::int32_t previous = -1;
    int repeats = 0;
    bool ended = false;
    while (n < limit) {
        const std::int32_t v = getSymbol(s, *code);
        if (v < 0) return kCryBadData;
        if (v > 255) {
            ended = true;
            break;
        }
        block[n++] = static_cast<std::uint8_t>(v);
        if (v == previous) {
            ++repeats;
        } else {
            previous = v;
            repeats = 1;
        }
        // This comes before the loop tests the limit again, since the count follows four equal
        // symbols even when the fourth one filled the block.
        if (repeats == 4) {
            const std::int32_t more = getSymbol(s, *code);
            if (more < 0) return kCryBadData;
            // Run copies may pass `limit` but not the block buffer.
            const std::int32_t copies = std::min(more, kCryBlockSize - n);
            std::fill_n(block + n, copies, static_cast<std::uint8_t>(v));
            n += copies;
            // The encoder cuts long runs at 258 symbols and starts afresh, so the same value right
            // after a count must begin again at one.
            previous = -1;
            repeats = 0;
        }
    }
    // When the limit stopped the loop, the end symbol is still in the input and has to be
    // consumed, or the next header would be read from the wrong place.
    if (!ended && endExpected && getSymbol(s, *code) < 0) return kCryBadData;
    s.length = n;
    // Also refuses an empty block, since primary is never negative; below, it is used as an index
    // into the block.
    if (s.primary >= n) return kCryBadData;

    // Inverse move-to-front, counting each byte value.
    std::uint8_t list[256];
    std::copy(kSeedOrder.begin(), kSeedOrder.end(), list);
    std::fill(std::begin(s.counts), std::end(s.counts), 0);
    for (std::int32_t i = 0; i < n; ++i) {
        // The index is replaced by its byte in the same buffer, so it has to be fetched before the
        // store.
        const int j = block[i];
        const std::uint8_t x = list[j];
        std::memmove(list + 1, list, static_cast<std::size_t>(j));
        list[0] = x;
        block[i] = x;
        ++s.counts[x];
    }
    // Inverse transform: link each sorted slot to the rotation one later.
    std::int32_t start[256];
    std::int32_t sum = 0;
    for (int b = 0; b < 256; ++b) start[b] = sum += s.counts[b];
    // Equal bytes keep their relative order between the sorted first column and the block, which
    // makes the links correct. For "nnbaaa" they are 3,4,5,2,0,1; from primary 2 the walk visits
    // 2,5,1,4,0,3 and spells "banana".
    for (std::int32_t i = n - 1; i >= 0; --i) s.order[--start[block[i]]] = static_cast<std::uint16_t>(i);
    // The walk jumps around in the block, so the output needs a buffer of its own.
    std::uint8_t* out = s.second();
    for (std::int32_t k = 0, pos = s.primary; k < n; ++k) {
        out[k] = block[pos];
        pos = s.order[pos];
    }
    return s.putBytes(s.outputContext, out, n) ? kCryOk : kCryOutputRefused;
}

// Empty input gives just the closing byte 0x10. The yield callback is not set here and must
// already be in the state.
std::int32_t cryCompress(CompressorState* state, CryReadBlock input, void* inputContext, CryPutByte output,
                         void* outputContext) {
    if (!state || !input || !output) return kCryMissing;
    CompressorState& s = *state;
    s.readBlock = input;
    s.inputContext = inputContext;
    s.putByte = output;
    s.outputContext = outputContext;
    auto put = [&](std::uint8_t b) { return output(outputContext, b); };
    for (;;) {
        const std::int32_t n = std::min(input(inputContext, s.block(), kCryBlockSize), kCryBlockSize);
        if (n <= 0) break;
        s.length = n;
        const std::int32_t coded = cryPrepareCodedBlock(&s, true, true);
        // The coded form, with its header byte, must be smaller than the raw data: for n = 100, a
        // coded size of 98 is used and 99 is stored. Preparation only reads s.block(), so the
        // original bytes are still there to store.
        if (coded + 1 >= n) {
            if (!put(0xC0) || !put(static_cast<std::uint8_t>(n >> 8)) || !put(static_cast<std::uint8_t>(n)))
                return kCryOutputRefused;
            for (std::int32_t i = 0; i < n; ++i)
                if (!put(s.block()[i])) return kCryOutputRefused;
        } else {
            if (!put(0xCA) || cryWriteCodedBlock(&s, true, true) != kCryOk) return kCryOutputRefused;
        }
    }
    return put(0x10) ? kCryOk : kCryOutputRefused;
}

// Runs until the closing header, or for one data block with `singleBlock`. The block readers pull
// no byte beyond their block, so a later call can go on with the next header; s.length then tells
// the size of the block just delivered.
std::int32_t cryDecompress(CompressorState* state, CryReadByte input, void* inputContext, CryPutBytes output,
                           void* outputContext, bool singleBlock) {
    if (!state || !input || !output) return kCryMissing;
    CompressorState& s = *state;
    s.readByte = input;
    s.inputContext = inputContext;
    s.putBytes = output;
    s.outputContext = outputContext;
    for (;;) {
        const std::int32_t header = getByte(s);
        if (header < 0) return kCryBadData;
        // Starts as a failure, so header values not handled below, such as 0xC1, are refused.
        std::int32_t result = kCryBadData;
        switch (header >> 4) {
        case 0x1:
            return kCryOk;
        case 0x2:
            result = readLzBlock(s);
            break;
        case 0xC:
            if (header == 0xC0) result = readStoredBlock(s);
            if (header == 0xCA) result = cryReadCodedBlock(&s, kCryBlockSize, true, true);
            break;
        default:
            break;
        }
        if (result != kCryOk) return result;
        if (singleBlock) return kCryOk;
        // An empty block is accepted only in single-block mode; in a full stream the end must come
        // as a 0x1 header.
        if (s.length == 0) return kCryBadData;
    }
}

} // namespace tarnel::jvm
