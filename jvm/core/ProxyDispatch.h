// ProxyDispatch: calls on instances of the proxy class.
//
// An instance of the proxy class (or of a subclass) counts as implementing
// every interface. An interface call that reaches one does not look for the
// method in the object's class: it is turned into a call of one of three
// dispatcher methods of the object, chosen by the called method's return
// type, which get the call described as values. The arguments leave the
// operand stack and the receiver stays; on top of it go the method's name
// (an interned string), an int array with the type code word of each
// parameter, an int array with the argument words, and the return type's
// code word. The dispatcher then runs as a virtual method of the receiver,
// so a subclass may override it.
//
// A method's signature lists its parameters (some compilers put the
// receiver first); its return type is a list of its own, kept beside the
// signature (in an interface-method reference, the list at offset 6).
//
// Type code words: a primitive is its type code (1-6, 11, 12; 10 void, 0 no
// type); an object is its class reference with the code in bits 8-15 (13 for
// the string class, else 7), class references keeping those bits clear; an
// array is code 8 in bits 8-11 and its dimensions (at most 15) in bits 12-15,
// with the element's class reference in the other bits, or for primitive
// elements the element code in bits 0-7 and 0xFFFF in bits 16-31.
#pragma once

#include "jvm/core/ObjectHeader.h"

#include <cstdint>

namespace tarnel::jvm {

struct VmModule;
struct VmThread;

// The dispatcher methods of the proxy class, by return type: codes 6 and 12
// (long, double); codes 0, 9, 10 and every code above 12; every other code.
inline constexpr const char* kProxyDispatchLong = "dispatchLong";
inline constexpr const char* kProxyDispatchVoid = "dispatchVoid";
inline constexpr const char* kProxyDispatchWord = "dispatchWord";
// The dispatcher name for a return type code.
const char* vmProxyDispatcherName(std::uint32_t returnCode);

// The type code word of the first entry of the type list at `list` in m's
// data section (0 for a list without entries).
std::uint32_t vmTypeCodeWord(VmThread* thread, const VmModule* m, const std::uint8_t* list);

// Turns a call on a proxy object into a call of its dispatcher. The
// thread's saved stack top lies just past the call's `argumentWords` words,
// the first of them the receiver `proxy`. `name` is the method's packed
// name; the signature and the return type are type lists at those offsets
// of m's data section. Answers the dispatcher as a method reference (module
// index << 16 | code offset) with the operand stack rearranged for it; 0
// when the object is not of the proxy class, the signature does not fit the
// argument words, the dispatcher is missing or memory is short, the operand
// stack then left as it was.
std::uint32_t vmProxyDispatch(VmThread* thread, ObjectRef proxy, const std::uint8_t* name, const VmModule* m,
                              std::uint32_t signatureOffset, std::uint32_t returnTypeOffset,
                              std::uint32_t argumentWords);

// A call of `method` (a method reference naming an interface or abstract
// method) on an object whose own method table leaves that slot to proxy
// dispatch on `target`: the dispatch with the method's name, signature and
// return type, after which the receiver's cell holds the target, the
// dispatcher's receiver. 0 when the method is missing or the dispatch fails.
std::uint32_t vmProxyDispatchMethod(VmThread* thread, ObjectRef target, std::uint32_t method,
                                    std::uint32_t argumentWords);

} // namespace tarnel::jvm
