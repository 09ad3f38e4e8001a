// One encoding of the nibble form's rounds: AesNibblesRounds.h includes
// this once per target, with TARNEL_NIBBLES_FORM naming the namespace and
// TARNEL_NIBBLES_FORM_TARGET the functions' target attribute.
// (No include guard: each inclusion makes another namespace.)

namespace tarnel::jvm::nibbles::TARNEL_NIBBLES_FORM {

TARNEL_NIBBLES_FORM_TARGET inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
TARNEL_NIBBLES_FORM_TARGET inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The rounds' vector operations on one block in a 16-byte register.
struct OneLane {
    using V = __m128i;
    TARNEL_NIBBLES_FORM_TARGET static V table(const std::uint8_t* p) { return load(p); }
    TARNEL_NIBBLES_FORM_TARGET static V widen(__m128i v) { return v; }
    TARNEL_NIBBLES_FORM_TARGET static V nibbleMask() { return _mm_set1_epi8(0x0F); }
    TARNEL_NIBBLES_FORM_TARGET static V bitXor(V a, V b) { return _mm_xor_si128(a, b); }
    TARNEL_NIBBLES_FORM_TARGET static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    TARNEL_NIBBLES_FORM_TARGET static V down4(V a) { return _mm_srli_epi16(a, 4); }
    TARNEL_NIBBLES_FORM_TARGET static V shuffle(V table, V index) { return _mm_shuffle_epi8(table, index); }
};

// The state's coordinates of bytes, from the look-ups of their two nibbles:
// `low` is the direction's own, or its `keyLow` for key bytes with the S-box
// constant added.
template <class L>
TARNEL_NIBBLES_FORM_TARGET __attribute__((always_inline)) inline typename L::V coordinatesOf(const Tables::Direction& d,
                                                                               const std::uint8_t* low,
                                                                               typename L::V v) {
    const typename L::V mask = L::nibbleMask();
    return L::bitXor(L::shuffle(L::table(low), L::bitAnd(v, mask)),
                     L::shuffle(L::table(d.high), L::bitAnd(L::down4(v), mask)));
}

// One direction's round keys for the state's coordinates and order: key 0
// as bytes (the S-box constant folded in where the inverse cipher needs
// it), the middle keys in tower coordinates with the S-box constant folded
// in, the last key as bytes; key r in the order after r rounds.
template <bool INVERSE>
struct PreparedKeys {
    const std::uint8_t* keys;
    int first, step, nr;

    explicit PreparedKeys(const RijndaelState& state)
        : keys(reinterpret_cast<const std::uint8_t*>(state.roundKeys)), first(state.firstRoundKey),
          step(state.step), nr(static_cast<int>(state.nr)) {}

    TARNEL_NIBBLES_FORM_TARGET __m128i operator()(int r) const {
        const Tables::Direction& d = tables().direction[INVERSE];
        const __m128i constant = _mm_set1_epi8(0x63);
        const __m128i v = load(keys + 4 * (first + r * step));
        if (r == 0) return INVERSE ? _mm_xor_si128(v, constant) : v;
        const __m128i k =
            r == nr ? (INVERSE ? v : _mm_xor_si128(v, constant)) : coordinatesOf<OneLane>(d, d.keyLow, v);
        return _mm_shuffle_epi8(k, load(d.order[r & 3]));
    }
};

// The same keys made once, for a run of blocks.
template <bool INVERSE>
struct HeldKeys {
    int nr;
    __m128i key[15];

    TARNEL_NIBBLES_FORM_TARGET explicit HeldKeys(const RijndaelState& state) : nr(static_cast<int>(state.nr)) {
        const PreparedKeys<INVERSE> prepared(state);
        for (int r = 0; r <= nr; ++r) key[r] = prepared(r);
    }

    TARNEL_NIBBLES_FORM_TARGET __m128i operator()(int r) const { return key[r]; }
};

// Keeps the compiler from regrouping a sum of vectors: the value exists, as
// written, before it is used. Left free, it put the terms that wait longest
// first and lengthened each round's chain of dependent steps.
template <class V>
TARNEL_NIBBLES_FORM_TARGET __attribute__((always_inline)) inline V pinned(V v) {
    asm("" : "+x"(v));
    return v;
}

// The inversion of W registers `x` in the state's coordinates: io and jo of
// each, five look-ups a register.
template <int W, class L>
TARNEL_NIBBLES_FORM_TARGET __attribute__((always_inline)) inline void invert(const Tables& t, const typename L::V (&x)[W],
                                                               typename L::V (&io)[W], typename L::V (&jo)[W]) {
    using V = typename L::V;
    const V mask = L::nibbleMask();
    const V inverse = L::table(t.inverse), ck = L::table(t.ck);
    #pragma GCC unroll 4
    for (int w = 0; w < W; ++w) {
        const V i = L::bitAnd(x[w], mask);
        const V k = L::bitAnd(L::down4(x[w]), mask);
        const V j = L::bitXor(i, k);
        const V overCk = L::shuffle(ck, k);
        io[w] = L::bitXor(L::shuffle(inverse, L::bitXor(L::shuffle(inverse, i), overCk)), j);
        jo[w] = L::bitXor(L::shuffle(inverse, L::bitXor(L::shuffle(inverse, j), overCk)), i);
    }
}

// One middle round's output from the inversion: the MixColumns terms, the
// round key added to the term that needs no shuffle, and the others moved
// into place by the shuffles of the order after `after` rounds (r - 1 for
// round r, taken modulo 4).
template <bool INVERSE, int W, class L>
TARNEL_NIBBLES_FORM_TARGET __attribute__((always_inline)) inline void mixInto(const Tables::Direction& d, int after,
                                                                typename L::V roundKey, const typename L::V (&io)[W],
                                                                const typename L::V (&jo)[W], typename L::V (&x)[W]) {
    using V = typename L::V;
    const auto& shuffle = d.shuffle[after & 3];
    #pragma GCC unroll 4
    for (int w = 0; w < W; ++w) {
        V terms[4];
        #pragma GCC unroll 4
        for (int f = 0; f < 4; ++f) {
            // Forward the factors are 2, 3, 1, 1: the look-ups are linear,
            // so the term of 3 is the sum of those of 2 and 1, and the last
            // term is the one before.
            if (!INVERSE && f == 1) continue;
            if (!INVERSE && f == 3)
                terms[3] = terms[2];
            else
                terms[f] =
                    L::bitXor(L::shuffle(L::table(d.outF[f]), io[w]), L::shuffle(L::table(d.outG[f]), jo[w]));
        }
        if (!INVERSE) terms[1] = L::bitXor(terms[0], terms[2]);
        // The first term stays in place: the next round's order takes it in.
        const V keyed = pinned(L::bitXor(terms[0], roundKey));
        const V a = pinned(L::bitXor(keyed, L::shuffle(terms[1], L::table(shuffle[1]))));
        const V b = pinned(
            L::bitXor(L::shuffle(terms[2], L::table(shuffle[2])), L::shuffle(terms[3], L::table(shuffle[3]))));
        x[w] = L::bitXor(a, b);
    }
}

// The rounds of W registers `x` in the state's coordinates (standard
// order), up to the last inversion: its io and jo. kNr rounds with each
// round's tables fixed when kNr is given, else `nr` rounds in a loop.
template <bool INVERSE, int W, class Keys, class L, int kNr>
TARNEL_NIBBLES_FORM_TARGET __attribute__((always_inline)) inline void toLastInversion(const Keys& key, int nr,
                                                                        typename L::V (&x)[W],
                                                                        typename L::V (&io)[W],
                                                                        typename L::V (&jo)[W]) {
    const Tables& t = tables();
    const Tables::Direction& d = t.direction[INVERSE];
    invert<W, L>(t, x, io, jo);
    if constexpr (kNr > 0) {
        #pragma GCC unroll 14
        for (int r = 1; r < kNr; ++r) {
            mixInto<INVERSE, W, L>(d, r - 1, L::widen(key(r)), io, jo, x);
            invert<W, L>(t, x, io, jo);
        }
    } else {
        #pragma GCC unroll 1
        for (int r = 1; r < nr; ++r) {
            mixInto<INVERSE, W, L>(d, r - 1, L::widen(key(r)), io, jo, x);
            invert<W, L>(t, x, io, jo);
        }
    }
}

// The last round's output bytes in standard order, from the last
// inversion and the last round key.
template <bool INVERSE, class L>
TARNEL_NIBBLES_FORM_TARGET __attribute__((always_inline)) inline typename L::V lastRound(int nr, typename L::V last,
                                                                           typename L::V io, typename L::V jo) {
    const Tables::Direction& d = tables().direction[INVERSE];
    const typename L::V s =
        L::bitXor(L::bitXor(L::shuffle(L::table(d.lastF), io), last), L::shuffle(L::table(d.lastG), jo));
    return L::shuffle(s, L::table(d.standard[(nr - 1) & 3]));
}

// CBC encryption is a chain: each block waits for the one before, so what
// counts is the time from one block's last inversion to the next block's
// state. The next block's plaintext xor key 0 is known early, and its
// coordinates are linear in the bytes: the chain's part of the next state
// comes from the last inversion by the last round's look-ups into the
// state's coordinates, already in standard order, without the bytes. The
// bytes are made beside it, for the output. The rounds are unrolled for
// the record's round count NR.
template <bool INVERSE, int NR>
struct Chain {
    const HeldKeys<INVERSE> keys;
    const __m128i standard, first, last;
    // The last round key's share of the next state.
    const __m128i lastShare;

    TARNEL_NIBBLES_FORM_TARGET explicit Chain(const RijndaelState& state)
        : keys(state), standard(load(direction().standard[(NR - 1) & 3])), first(keys(0)), last(keys(NR)),
          lastShare(_mm_shuffle_epi8(coordinatesOf<OneLane>(direction(), direction().low, last), standard)) {}

    static constexpr const Tables::Direction& direction() { return tables().direction[INVERSE]; }

    // The state of the first block, `in` under the chain bytes `chain`.
    TARNEL_NIBBLES_FORM_TARGET __m128i start(const std::uint8_t* in, const std::uint8_t* chain) const {
        return coordinatesOf<OneLane>(direction(), direction().low,
                                      _mm_xor_si128(_mm_xor_si128(load(in), load(chain)), first));
    }

    // The ciphertext of the block whose state is `x`; with `next`, the
    // state of that block under it replaces `x`.
    TARNEL_NIBBLES_FORM_TARGET __attribute__((always_inline)) __m128i step(__m128i& x, const std::uint8_t* next) const {
        const Tables::Direction& d = direction();
        __m128i v[1] = {x}, io[1], jo[1];
        toLastInversion<INVERSE, 1, HeldKeys<INVERSE>, OneLane, NR>(keys, NR, v, io, jo);
        if (next) {
            const __m128i share = pinned(_mm_xor_si128(
                coordinatesOf<OneLane>(d, d.low, _mm_xor_si128(load(next), first)), lastShare));
            const __m128i ioStandard = _mm_shuffle_epi8(io[0], standard);
            const __m128i joStandard = _mm_shuffle_epi8(jo[0], standard);
            x = _mm_xor_si128(pinned(_mm_xor_si128(_mm_shuffle_epi8(load(d.chainF), ioStandard), share)),
                              _mm_shuffle_epi8(load(d.chainG), joStandard));
        }
        return lastRound<INVERSE, OneLane>(NR, last, io[0], jo[0]);
    }
};

// CBC encryption of a run of at least one block that hands each ciphertext
// block to `each(block)` (false: refused) as it is made. Each block is made
// before the one before it goes to `each`, so that its rounds overlap the
// sink's work; the first block `each` refuses stops the run, with the chain
// at that block. Where `each` is a few inline steps, they and the rounds
// are one function, and the chain and the round keys stay in registers
// across them.
template <bool INVERSE, int NR, class Sink>
TARNEL_NIBBLES_FORM_TARGET bool cbcEncryptAsMade(const RijndaelState& state, std::uint8_t* chain,
                                                 const std::uint8_t* in, std::size_t blocks, const Sink& each) {
    const Chain<INVERSE, NR> run(state);
    std::uint8_t out[2][16];
    __m128i x = run.start(in, chain);
    store(out[0], run.step(x, blocks > 1 ? in + 16 : nullptr));
    for (std::size_t i = 0; i < blocks; ++i) {
        if (i + 1 < blocks) store(out[(i + 1) & 1], run.step(x, i + 2 < blocks ? in + 16 * (i + 2) : nullptr));
        if (!each(out[i & 1])) {
            std::memcpy(chain, out[i & 1], 16);
            return false;
        }
    }
    std::memcpy(chain, out[(blocks - 1) & 1], 16);
    return true;
}

} // namespace tarnel::jvm::nibbles::TARNEL_NIBBLES_FORM
