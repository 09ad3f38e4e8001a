/*
 * Finds the next or previous break in a text by classifying its code units and looking up pairs of
 * neighbouring classes. A search moves the iterator to the offset, then steps cluster by cluster
 * over a cached context (cluster before, skipped run, cluster after) until the pair tables allow a
 * break. Where the rules have a token table, the pair search only supplies a starting point, and
 * tokens are scanned forwards from there until one passes the offset. The iterator's index doubles
 * as the current position, so repeated steps continue from wherever the last search left it.
 */
#include "ReBreakIterator.h"

#include "ReEnvironment.h"

namespace tarnel::jvm {
namespace {

// Classes with a meaning of their own in every kind.
constexpr std::int16_t kStartClass = 0;
constexpr std::int16_t kEndClass = 1;
// The character kind assigns neither 3 nor 5 to a unit; its marks have a class of their own, so
// there each unit is read as a cluster by itself and the pair table does the joining.
constexpr std::int16_t kCombiningClass = 3;
constexpr std::int16_t kCombinedSkipClass = 4;
constexpr std::int16_t kSkipClass = 5;
// A cluster holds at most this many code units, so that a run of combining
// marks cannot make a search quadratic.
constexpr int kClusterLimit = 12;

bool hasBit(const std::uint32_t* masks, std::int16_t row, std::int16_t column) {
    return ((masks[row] >> column) & 1u) != 0;
}

} // namespace

// The units are shared, not copied, and the caller owns the new object. The constructor starts at
// the beginning, so the index has to be carried over.
ReCharIterator* ReUtf16ArrayIterator::clone() {
    auto* copy = new ReUtf16ArrayIterator(units_, end_);
    copy->index_ = index_;
    return copy;
}

// The index is stored even when it lies outside the text: last() relies on being able to stand at
// the end, where there is no unit.
std::int32_t ReUtf16ArrayIterator::moveTo(std::int32_t i) {
    index_ = i;
    if (i < begin_ || i >= end_)
        return kReBreakDone;
    return units_[i];
}

ReCharIterator* ReReaderCharIterator::clone() {
    rePanic(-2, "../../src/break_iterator/sl_break_iterator", 2418);
}

std::int32_t ReReaderCharIterator::moveTo(std::int32_t i) {
    index_ = i;
    // readNext leaves the reader one unit further on, so moving to i + 1 after i finds it in place
    // already. Reading the same index again, as current() does, costs a seek back.
    if (i != reader_->position() && reader_->seek(i) != 0)
        return kReBreakDone;
    std::uint16_t unit = 0;
    if (reader_->readNext(unit) != 0)
        return kReBreakDone;
    return unit;
}

ReBreakEngine::ReBreakEngine(ReCharIterator* text, int kind, ReBreakDictionary* dictionary)
    : kind_(kind), text_(text), rules_(reBreakRules(kind)), dictionary_(dictionary) {}

// The one guard in front of the searches: classOf and the mask lookups dereference the rules
// unchecked. Kind 3 fails on its range count of 0, an unknown kind on its null rules.
bool ReBreakEngine::searchable() const {
    return text_ != nullptr && rules_ != nullptr && rules_->rangeCount > 0 && rules_->direct != nullptr;
}

std::int16_t ReBreakEngine::classOf(std::int32_t c) const {
    return reBreakClass(*rules_, c);
}

// Reads one cluster forwards from the iterator's index: a base and the
// combining units after it. Leaves the iterator behind the cluster.
std::int16_t ReBreakEngine::readForward() {
    std::int32_t at = text_->getIndex();
    if (at < text_->begin() || at >= text_->end())
        return kEndClass;
    std::int32_t unit = text_->current();
    if (unit == kReBreakDone)
        return kEndClass;
    std::int16_t cls = classOf(unit);
    int length = 1;
    bool joined = false;
    std::int32_t next = text_->moveTo(at + 1);
    while (length < kClusterLimit && next != kReBreakDone && classOf(next) == kCombiningClass) {
        ++length;
        joined = true;
        // The index ends at the base plus length whether a base, the text's end or the limit
        // stopped the loop. A base with two marks moves it by three.
        next = text_->moveTo(at + length);
    }
    // A skipped unit carrying marks is no longer skipped: it gets a class of its own and takes
    // part in the pair lookup.
    if (joined && cls == kSkipClass)
        cls = kCombinedSkipClass;
    return cls;
}

// Reads one cluster backwards, leaving the iterator at its base.
std::int16_t ReBreakEngine::readBackward() {
    std::int32_t at = text_->getIndex();
    // Standing at the end is valid here, since the unit read is the one before the index.
    if (at <= text_->begin() || at > text_->end())
        return kStartClass;
    std::int32_t unit = text_->moveTo(at - 1);
    if (unit == kReBreakDone)
        return kStartClass;
    std::int16_t cls = classOf(unit);
    if (cls != kCombiningClass)
        return cls;
    std::int32_t base = at - 1;
    for (int length = 1; length < kClusterLimit && base > text_->begin(); ++length) {
        std::int32_t before = text_->moveTo(base - 1);
        if (before == kReBreakDone)
            break;
        std::int16_t beforeClass = classOf(before);
        --base;
        if (beforeClass != kCombiningClass) {
            text_->moveTo(base);
            return beforeClass == kSkipClass ? kCombinedSkipClass : beforeClass;
        }
    }
    // Reached when no base was found within twelve units or before the text began. It also undoes
    // the move of a failed read, which had already shifted the index.
    text_->moveTo(base);
    return kCombiningClass;
}

// Rebuilds the context around p: the cluster before is [beforeStart_, beforeEnd_), the skipped run
// is [beforeEnd_, afterStart_), and the cluster after is [afterStart_, afterEnd_). The iterator
// returns to p, because advance still needs to know where in the run it stood.
void ReBreakEngine::computeContext(std::int32_t p) {
    afterStart_ = beforeStart_ = afterEnd_ = p;
    text_->moveTo(p);
    do {
        beforeEnd_ = text_->getIndex();
        beforeClass_ = readBackward();
    } while (beforeClass_ == kSkipClass);
    beforeStart_ = text_->getIndex();
    text_->moveTo(p);
    do {
        afterStart_ = text_->getIndex();
        afterClass_ = readForward();
    } while (afterClass_ == kSkipClass);
    afterEnd_ = text_->getIndex();
    text_->moveTo(p);
    // A position inside a cluster takes the base's class.
    if (afterClass_ == kCombiningClass && beforeClass_ != kStartClass)
        afterClass_ = beforeClass_;
}

bool ReBreakEngine::advance(bool forward) {
    std::int32_t index = text_->getIndex();
    // The context stays valid for any index within the skipped run or at its edges. Both bounds
    // start at -1, so the first search always computes it.
    if (index < beforeEnd_ || index > afterStart_) {
        computeContext(index);
        index = text_->getIndex();
    }
    if (forward) {
        // From inside the skipped run the next candidate is the run's end, which the context
        // already describes, so nothing is shifted then.
        if (index == afterStart_) {
            if (afterClass_ == kEndClass)
                return false;
            beforeClass_ = afterClass_;
            beforeStart_ = afterStart_;
            beforeEnd_ = afterStart_ = afterEnd_;
            text_->moveTo(afterEnd_);
            do {
                afterStart_ = text_->getIndex();
                afterClass_ = readForward();
            } while (afterClass_ == kSkipClass);
            afterEnd_ = text_->getIndex();
        }
    } else {
        if (beforeClass_ == kStartClass)
            return false;
        afterClass_ = beforeClass_;
        afterEnd_ = beforeEnd_;
        beforeEnd_ = afterStart_ = beforeStart_;
        text_->moveTo(beforeStart_);
        do {
            beforeEnd_ = text_->getIndex();
            beforeClass_ = readBackward();
        } while (beforeClass_ == kSkipClass);
        beforeStart_ = text_->getIndex();
    }
    text_->moveTo(afterStart_);
    return true;
}

std::int32_t ReBreakEngine::pairSearch(bool forward) {
    for (;;) {
        if (!advance(forward))
            return kReBreakDone;
        // The prohibited bit is tested first, so it wins over a direct bit and holds even across a
        // skipped run.
        if (hasBit(rules_->prohibited, beforeClass_, afterClass_))
            continue;
        // Without a direct bit the pair breaks only when skipped units lie between the two
        // clusters.
        if (afterStart_ == beforeEnd_ && !hasBit(rules_->direct, beforeClass_, afterClass_))
            continue;
        return afterStart_;
    }
}

// The word search: the longest-match tokenizer run from the last pair-table
// boundary before the offset.
std::int32_t ReBreakEngine::tokenSearch(bool forward) {
    const ReBreakDfa& dfa = *rules_->dfa;
    std::int32_t c = text_->getIndex();
    // Going forwards the answer must exceed the offset, going backwards it must lie below it; with
    // c - 1 as the limit, both become the test candidate > limit.
    std::int32_t limit = forward ? c : c - 1;
    std::int32_t start = pairSearch(false);
    if (start == kReBreakDone)
        start = afterStart_;
    std::int32_t candidate = start;
    std::int32_t last = start;
    std::uint8_t state = dfa.initial;
    // `unit` is the code unit at the iterator's index: reading on moves to
    // the next index, so a reader underneath is read without seeking.
    std::int32_t unit = text_->moveTo(start);
    std::int32_t result = kReBreakDone;
    for (;;) {
        bool restart = false;
        bool atEnd = false;
        std::int32_t at = text_->getIndex();
        if (unit == kReBreakDone) {
            if (candidate > limit)
                break;
            last = candidate;
            candidate = at;
            restart = atEnd = true;
        } else {
            std::int16_t cls = classOf(unit);
            unit = text_->moveTo(at + 1);
            if (cls == kSkipClass)
                continue;
            int next = -1;
            for (std::int32_t t = 0; t < dfa.transitionCount; ++t) {
                if (dfa.transitions[t].state == state && dfa.transitions[t].cls == cls) {
                    next = dfa.transitions[t].next;
                    break;
                }
            }
            // Only the initial state falls back. Each token therefore takes at least one unit, and
            // the rescan from candidate always makes progress.
            if (next < 0 && state == dfa.initial)
                next = dfa.fallback;
            if (next < 0) {
                restart = true;
            } else {
                state = std::uint8_t(next);
                bool accepting = true;
                for (std::int32_t k = 0; k < dfa.nonAcceptingCount; ++k)
                    accepting = accepting && dfa.nonAccepting[k] != state;
                // In a non-accepting state candidate stays at the last complete token. In "3. "
                // the token ends at 1, and the full stop is scanned again as a token of its own.
                if (accepting)
                    candidate = text_->getIndex();
            }
        }
        if (!restart)
            continue;
        if (candidate > limit)
            break;
        if (atEnd) {
            if (forward) {
                text_->moveTo(text_->end() - 1);
                return kReBreakDone;
            }
            text_->moveTo(last);
            return last;
        }
        unit = text_->moveTo(candidate);
        last = candidate;
        state = dfa.initial;
    }
    // Going forwards the token that passed the limit ends at the answer; going backwards it starts
    // there. In "ab cd", following(0) is 2 and preceding(4) is 3.
    result = forward ? candidate : last;
    // An offset inside a skipped run at the start of the text has the scan
    // start behind it; the boundary before it is then the start.
    if (!forward && result != kReBreakDone && result > limit)
        result = text_->begin();
    if (result == kReBreakDone)
        text_->moveTo(forward ? text_->end() - 1 : text_->begin());
    else
        text_->moveTo(result);
    return result;
}

std::int32_t ReBreakEngine::search(std::int32_t offset, bool forward) {
    if (!searchable())
        return kReBreakDone;
    text_->moveTo(offset);
    // Offsets outside the text have no boundary to answer.
    if (forward ? offset < text_->begin() || offset >= text_->end() : offset <= text_->begin() || offset > text_->end())
        return kReBreakDone;
    if (rules_->dfa == nullptr)
        return pairSearch(forward);
    return tokenSearch(forward);
}

std::int32_t ReBreakEngine::first() {
    if (text_ == nullptr)
        return kReBreakDone;
    // The unit returned by moveTo is ignored, because in an empty text it is the end marker
    // although the position is still valid.
    text_->moveTo(text_->begin());
    return text_->getIndex();
}

std::int32_t ReBreakEngine::last() {
    if (text_ == nullptr)
        return kReBreakDone;
    text_->moveTo(text_->end());
    return text_->getIndex();
}

std::int32_t ReBreakEngine::current() {
    return text_ == nullptr ? kReBreakDone : text_->getIndex();
}

std::int32_t ReBreakEngine::moveTo(std::int32_t i) {
    return text_ == nullptr ? kReBreakDone : text_->moveTo(i);
}

std::int32_t ReBreakEngine::following(std::int32_t offset) {
    return search(offset, true);
}

std::int32_t ReBreakEngine::preceding(std::int32_t offset) {
    return search(offset, false);
}

std::int32_t ReBreakEngine::next(std::int32_t n) {
    if (n <= 0 || text_ == nullptr)
        return kReBreakDone;
    std::int32_t at = kReBreakDone;
    for (std::int32_t i = 0; i < n; ++i) {
        // Each successful search leaves the iterator on its answer, which is the offset of the
        // next round.
        at = following(text_->getIndex());
        if (at == kReBreakDone)
            return kReBreakDone;
    }
    return at;
}

std::int32_t ReBreakEngine::previous(std::int32_t n) {
    if (n <= 0 || text_ == nullptr)
        return kReBreakDone;
    std::int32_t at = kReBreakDone;
    for (std::int32_t i = 0; i < n; ++i) {
        at = preceding(text_->getIndex());
        if (at == kReBreakDone)
            return kReBreakDone;
    }
    return at;
}

} // namespace tarnel::jvm
