// ListPrograms: an assembled program that allocates many times its heap, for
// the collector's tests. Main.lists(rounds) builds a list of `nodes` nodes per
// round (with an int array per node when asked), keeps only the last list
// and answers the sum of its values, nodes·(nodes + 1)/2. Main.arrays(n)
// makes n int arrays of sizes up to 9000 elements, each dropped at once, and
// answers the last one's length.
#pragma once

#include <cstdint>
#include <string>

namespace tarnel::jvm::test {

inline std::string listProgram(std::uint32_t nodes, bool arrayPerNode) {
    std::string s = R"(
module lists
class Node
  field next ref
  field value int
end
class Main
  method lists static sig int locals 5 stack 4
  round:
    load_word_0
    if_le_zero finish
    push_null
    store_ref_1
    push_short )" + std::to_string(nodes) + R"(
    store_word_2
  inner:
    load_word_2
    if_le_zero next
    new_object %Node
    store_ref_3
    load_ref_3
    load_ref_1
    put_field &Node.next
    load_ref_3
    load_word_2
    put_field &Node.value
    load_ref_3
    store_ref_1
)";
    if (arrayPerNode)
        s += "    load_word_2\n    push_byte 37\n    int_mul\n    new_array 5\n    store_ref 4\n";
    s += R"(    int_inc 2 -1
    goto inner
  next:
    int_inc 0 -1
    goto round
  finish:
    push_zero
    store_word_2
  walk:
    load_ref_1
    if_null done
    load_ref_1
    get_field &Node.value
    load_word_2
    int_add
    store_word_2
    load_ref_1
    get_field &Node.next
    store_ref_1
    goto walk
  done:
    load_word_2
    return_word
  end
  method arrays static sig int locals 3 stack 4
  again:
    load_word_0
    if_le_zero out
    load_word_0
    push_short 997
    int_mul
    push_short 9000
    int_rem
    new_array 5
    store_ref_1
    int_inc 0 -1
    goto again
  out:
    load_ref_1
    array_length
    return_word
  end
end
)";
    return s;
}

} // namespace tarnel::jvm::test
