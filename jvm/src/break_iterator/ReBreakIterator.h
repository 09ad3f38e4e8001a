// Character, word and line boundaries in UTF-16 text: one table-driven
// engine (`ReBreakEngine`) reading the text through a character iterator,
// with a rule set per break kind, and `ReBreakIterator`, which packages the
// engine with an adapter over a sequential text reader.
//
// Positions are UTF-16 code-unit indices; a surrogate is a unit of its own.
// Kinds: 0 character clusters, 1 words, 2 lines, 3 no rules (every search
// answers the end marker, as does any other kind).
#pragma once

#include <cstdint>

namespace tarnel::jvm {

// Where there is no code unit, and where no further boundary exists.
constexpr std::int32_t kReBreakDone = 0x7FFFFFFF;

// The text interface the engine reads.
class ReCharIterator {
public:
    ReCharIterator(std::int32_t begin, std::int32_t end) : begin_(begin), end_(end), index_(begin) {}
    virtual ~ReCharIterator() = default;
    // A new iterator over the same text (the engine itself never clones).
    virtual ReCharIterator* clone() = 0;
    // Sets the index to `i`; the code unit there, or the end marker when `i`
    // lies outside [begin, end).
    virtual std::int32_t moveTo(std::int32_t i) = 0;
    virtual std::int32_t current() { return moveTo(index_); }
    virtual std::int32_t getIndex() { return index_; }

    std::int32_t begin() const { return begin_; }
    std::int32_t end() const { return end_; }

protected:
    std::int32_t begin_;
    std::int32_t end_;
    std::int32_t index_;
};

// An iterator over an array of 16-bit units (not owned); its clone keeps the
// index.
class ReUtf16ArrayIterator final : public ReCharIterator {
public:
    ReUtf16ArrayIterator(const std::uint16_t* units, std::int32_t length)
        : ReCharIterator(0, length < 0 ? 0 : length), units_(units) {}
    ReCharIterator* clone() override;
    std::int32_t moveTo(std::int32_t i) override;

private:
    const std::uint16_t* units_;
};

// The sequential reader a caller of `ReBreakIterator` supplies.
class ReTextReader {
public:
    virtual ~ReTextReader() = default;
    // 0 and the unit at the position (which then advances by one), or
    // non-zero at the end.
    virtual int readNext(std::uint16_t& out) = 0;
    virtual std::int32_t position() = 0;
    // 0, or non-zero when `p` is out of range.
    virtual int seek(std::int32_t p) = 0;
    virtual std::int32_t length() = 0;
};

// Adapts a reader into a character iterator. Reading forwards unit after unit
// never seeks. It cannot be cloned: clone raises the library panic.
class ReReaderCharIterator final : public ReCharIterator {
public:
    explicit ReReaderCharIterator(ReTextReader* reader)
        : ReCharIterator(0, reader->length()), reader_(reader) {}
    ~ReReaderCharIterator() override { reader_ = nullptr; }
    ReCharIterator* clone() override;
    std::int32_t moveTo(std::int32_t i) override;

private:
    ReTextReader* reader_;
};

// A class range entry: the code units from the previous entry's bound (0 for
// the first) up to `bound` - 1 are of class `cls`.
struct ReBreakRange {
    std::uint16_t bound;
    std::int16_t cls;
};

// The word tokenizer: a list of {state, class, next state} transitions.
struct ReBreakTransition {
    std::uint8_t state;
    std::uint8_t cls;
    std::uint8_t next;
};

struct ReBreakDfa {
    std::uint8_t initial;
    std::uint8_t fallback;
    const ReBreakTransition* transitions;
    std::int32_t transitionCount;
    const std::uint8_t* nonAccepting;
    std::int32_t nonAcceptingCount;
};

// The rules of one kind. Bit j of direct[i] / prohibited[i] concerns class i
// before class j.
struct ReBreakRules {
    const ReBreakRange* ranges;
    std::int32_t rangeCount;
    std::int16_t defaultClass;
    const std::uint32_t* direct;
    const std::uint32_t* prohibited;
    std::int32_t classCount;
    const ReBreakDfa* dfa;
};

// The rule set of `kind`; null for kinds outside 0 to 3. Kind 3 has no
// ranges and no masks.
const ReBreakRules* reBreakRules(int kind);
// The class of code unit `c` under `rules` (the default class above U+FFFF
// and where no range holds it).
std::int16_t reBreakClass(const ReBreakRules& rules, std::int32_t c);

// The dictionary hook for complex-context scripts. No caller supplies one.
struct ReBreakDictionary;

class ReBreakEngine {
public:
    ReBreakEngine(ReCharIterator* text, int kind, ReBreakDictionary* dictionary);
    virtual ~ReBreakEngine() = default;

    // Each answers a position, or the end marker.
    virtual std::int32_t first();
    virtual std::int32_t last();
    virtual std::int32_t current();
    // The code unit at `i`, or the end marker.
    virtual std::int32_t moveTo(std::int32_t i);
    // The first boundary after `offset`.
    virtual std::int32_t following(std::int32_t offset);
    // The last boundary before `offset`.
    virtual std::int32_t preceding(std::int32_t offset);
    // `n` searches from the current position; the end marker as soon as one
    // fails, and for n <= 0.
    virtual std::int32_t next(std::int32_t n);
    virtual std::int32_t previous(std::int32_t n);

    int kind() const { return kind_; }

private:
    // Searches usable with the rules: kinds 0 to 2 over a text.
    bool searchable() const;
    std::int16_t classOf(std::int32_t c) const;
    std::int16_t readForward();
    std::int16_t readBackward();
    void computeContext(std::int32_t p);
    bool advance(bool forward);
    std::int32_t pairSearch(bool forward);
    std::int32_t tokenSearch(bool forward);
    std::int32_t search(std::int32_t offset, bool forward);

    int kind_;
    ReCharIterator* text_;
    const ReBreakRules* rules_;
    std::int32_t beforeEnd_ = -1;
    std::int32_t afterStart_ = -1;
    std::int16_t beforeClass_ = 0;
    std::int16_t afterClass_ = 0;
    std::int32_t beforeStart_ = -1;
    std::int32_t afterEnd_ = -1;
    ReBreakDictionary* dictionary_;
    std::int32_t dictStart_ = -1;
    std::int32_t dictEnd_ = -1;
    bool dictActive_ = false;
    bool dictDone_ = false;
};

class ReBreakIteratorBase {
public:
    virtual ~ReBreakIteratorBase() = default;
    virtual std::int32_t first() = 0;
    virtual std::int32_t last() = 0;
    virtual std::int32_t current() = 0;
    virtual std::int32_t moveTo(std::int32_t i) = 0;
    virtual std::int32_t following(std::int32_t offset) = 0;
    virtual std::int32_t preceding(std::int32_t offset) = 0;
    virtual std::int32_t next(std::int32_t n) = 0;
    virtual std::int32_t previous(std::int32_t n) = 0;
};

// The engine over an adapter of the caller's reader. Nothing is allocated;
// it lives for one search on its caller's stack.
class ReBreakIterator final : public ReBreakIteratorBase {
public:
    ReBreakIterator(ReTextReader* reader, int kind, ReBreakDictionary* dictionary)
        : adapter_(reader), engine_(&adapter_, kind, dictionary) {}
    std::int32_t first() override { return engine_.first(); }
    std::int32_t last() override { return engine_.last(); }
    std::int32_t current() override { return engine_.current(); }
    std::int32_t moveTo(std::int32_t i) override { return engine_.moveTo(i); }
    std::int32_t following(std::int32_t offset) override { return engine_.following(offset); }
    std::int32_t preceding(std::int32_t offset) override { return engine_.preceding(offset); }
    std::int32_t next(std::int32_t n) override { return engine_.next(n); }
    std::int32_t previous(std::int32_t n) override { return engine_.previous(n); }

    ReCharIterator& adapter() { return adapter_; }

private:
    ReReaderCharIterator adapter_;
    ReBreakEngine engine_;
};

} // namespace tarnel::jvm
