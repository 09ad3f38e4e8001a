// VerifierErrors: the one table of the bytecode verifier's error numbers.
//
// A failed verification reports one number, and the number is the only
// diagnosis the user sees, so each is fixed: the same condition always
// gives the same number. Each row gives the number, the name the checks use
// and what the check refuses. A row whose last column is not empty names a
// number that no module can make the verifier report, with the reason; the
// verifier's tests reach every other number with a faulty module.
//
// The numbers that the `VerifierModule` calls answer (class and module
// resolution, virtual-method tables) are rows here too.
#pragma once

#include <string_view>

namespace tarnel::jvm {

// The reason shared by the checks of second words on the stack.
#define TARNEL_VERIFIER_PAIRED_WORDS                                                                         \
    "a long or double on the stack always has its second word above it: every push pushes both, and the checks " \
    "of one-word slots refuse to part them"

// X(number, name, what the check refuses, why no module reaches it or "")
#define TARNEL_VERIFIER_ERRORS(X)                                                                                   \
    /* ranges of the code block and the data section */                                                             \
    X(123, CodePastTheCode, "a code range runs past the code block", "")                                            \
    X(129, DataPastTheData, "a data range runs past the data section", "")                                          \
    X(136, CodeBeforeTheCode, "a code range (a type map) starts before the code block", "")                         \
    X(143, DataBeforeTheData, "a data range starts before the data section",                                        \
      "data offsets are unsigned and count from the data section's start")                                          \
    X(149, PositionPastTheCode, "a code position plus its operand width lies beyond the code", "")                  \
    X(156, HeaderBeforeTheCode, "a method header starts before the module's bytecode",                              \
      "a header is read as the long form only when 14 bytes precede its code, and every code offset is at "         \
      "least 9")                                                                                                    \
    X(164, FixupOutsideClassRefWords, "a data fixup target lies outside the words +12..+18", "")                    \
    X(178, DescriptorInDataHeader, "a class descriptor starts inside the 54-byte data header", "")                  \
    X(185, SpecialMethodNotAMethod, "a special-method offset is no method's code offset", "")                       \
    X(191, TypeListBeforeRegion, "a type-list offset lies before the type-list region", "")                         \
    X(192, TypeListAfterRegion, "a type-list offset lies at or after the type-list region's end", "")               \
    X(205, InterfaceMethodClassUnresolved, "an interface-method reference's class does not resolve", "")            \
    X(218, InterfaceMethodMissing, "an interface-method reference names no method of its interface", "")            \
    X(228, InterfaceMethodRefOutside, "an interface-method reference lies outside its region", "")                  \
    X(236, ClassRefSlotBeyondImports, "a class reference's module slot is not below the slot count", "")            \
    X(244, ClassRefOutside, "a class reference lies outside its region or between its entries", "")                 \
    X(284, CountedRunOutsideNames, "a counted byte run starts outside the names region", "")                        \
    X(286, CountedRunPastNames, "a counted byte run ends at or behind the names region's end", "")                  \
    X(298, ConstantBelowFour, "a constant's offset is below 4", "")                                                 \
    X(310, ConstantNotText, "a text-array constant is neither a byte nor a char array", "")                         \
    X(318, NameOutsideNames, "a name offset lies outside the names region", "")                                     \
    X(321, NameRunsToRegionEnd, "a name's text runs to the names region's end", "")                                 \
    X(322, NameEmpty, "an empty name where one is required", "")                                                    \
    X(411, TargetNotInsideMethod, "a branch, handler or handler-range offset not strictly inside the method", "")   \
    X(419, StartOutsideMethod, "an instruction start outside the method",                                           \
      "the walk marks only the pcs it reaches, all inside the method")                                              \
    X(460, RegionBackwards, "a data-section region ends before it starts", "")                                      \
    X(478, Misaligned, "a misaligned region, descriptor list or interface-method reference offset", "")             \
    X(508, LocalClassSlotBeyond, "a class reference's link-table slot is not below the slot count", "")             \
    X(510, LocalClassNotLoaded, "a class reference names a module or class that is not loaded", "")                 \
    /* memory */                                                                                                    \
    X(612, OutOfMemoryTypeStates, "out of memory for a pool chunk of type states or a parameter list", "")          \
    X(1195, OutOfMemorySavedPcs, "out of memory for the saved-state offsets", "")                                   \
    X(1198, OutOfMemorySavedStates, "out of memory for the saved states", "")                                       \
    X(1617, OutOfMemoryTargetBits, "out of memory for the branch-target bits", "")                                  \
    X(1620, OutOfMemoryStartBits, "out of memory for the instruction-start bits", "")                               \
    X(3479, OutOfMemoryStaticClaims, "out of memory for the static-slot counters", "")                              \
    X(3579, OutOfMemoryOwnFieldHints, "out of memory for the own-class field hints", "")                            \
    X(3587, OutOfMemoryFieldHints, "out of memory for the instance-field hints", "")                                \
    X(3600, OutOfMemoryStaticHints, "out of memory for the static-field hints", "")                                 \
    X(3615, OutOfMemoryMethodHints, "out of memory for the method hints", "")                                       \
    X(3625, OutOfMemoryVirtualHints, "out of memory for the virtual-call hints", "")                                \
    X(634, ScratchOverflow, "a fourth scratch parameter list while three are held",                                 \
      "each call check gives back its parameter list before the next one takes one")                                \
    X(642, ScratchUnderflow, "a scratch parameter list given back when none is held",                               \
      "every call check gives back the list it took")                                                               \
    /* references */                                                                                                \
    X(717, MethodInNoClass, "a method reference's code offset lies in no method of its module", "")                 \
    X(783, NotAnInterface, "an interface entry or interface-method reference names a class", "")                    \
    X(929, TypeListTooWide, "a type list decodes to more slots than the method has", "")                            \
    X(944, ModuleSlotBeyond, "a module slot names no module index", "")                                             \
    X(946, ModuleNotLoaded, "a module slot names a module that is not loaded", "")                                  \
    X(1179, CatchNotThrowable, "a handler's catch class is not a throwable", "")                                    \
    /* static initial values */                                                                                     \
    X(729, SecondStringMarker, "a second string marker among the static initial values", "")                        \
    X(730, StringMarkerWithValue, "a string marker whose value is not 0xFFFFFFFF", "")                              \
    X(743, StringForNonObject, "a string value for a static that is not an object", "")                             \
    X(746, StringForNonString, "a string value for an object static not of the string class", "")                   \
    X(749, PlainValueForObject, "a plain value for a static that is not primitive", "")                             \
    X(761, PlainValueForSecondWord, "a plain value for a slot that is no two-word static's second",                 \
      "a slot that no static claims fails as a value for no static")                                                \
    X(768, ValueForNoStatic, "a static initial value for a slot no static claims", "")                              \
    /* branches and the states they meet */                                                                         \
    X(1029, BranchOutsideMethod, "a branch target outside the method", "")                                          \
    X(1041, BackwardBranchWithoutState, "a backward branch to a pc without a state", "")                            \
    X(1059, BackwardBranchUninitialised, "a backward branch with an uninitialised object in a local", "")           \
    X(1076, BranchLocalNotAssignable, "a local not assignable to the branch target's local", "")                    \
    X(1087, BranchSlotTargetLacks, "a branch carries a stack slot the target's state lacks", "")                    \
    X(1097, BranchSlotNotAssignable, "a carried stack slot not assignable to the target's slot", "")                \
    X(1107, BranchTargetMoreStack, "the branch target's state holds more stack than is carried", "")                \
    X(1114, BranchLosesUninitialisedThis, "a constructor branch carries no uninitialised receiver", "")             \
    X(1509, JoinLosesUninitialisedThis, "a constructor's state loses its uninitialised receiver", "")               \
    X(1660, NoStateAfterFlowEnds, "an instruction after the flow ended has no state", "")                           \
    X(1671, UninitialisedClassDiffers, "a state holds another class where an uninitialised object lies", "")        \
    X(1700, FallThroughNotAssignable, "the fall-through state is not assignable to the pc's state", "")             \
    X(435, StackOverflow, "a push beyond the maximum stack", "")                                                    \
    X(444, StackUnderflow, "a pop below the locals", "")                                                            \
    /* the method preamble */                                                                                       \
    X(1554, NoCodeLength, "a method without code whose code is not one byte", "")                                   \
    X(1555, NoCodeByte, "a method without code whose byte is not 0 or 250", "")                                     \
    X(1567, NativeStubWords, "a native stub's word count differs from the parameter words", "")                     \
    X(1568, NativeStubLength, "a native stub that is not four bytes", "")                                           \
    X(1569, NativeStubConstructor, "a constructor with a native stub", "")                                          \
    X(1573, SetterWords, "a field-setter body without two parameter words", "")                                     \
    X(1574, SetterHandlers, "a field-setter body with exception handlers", "")                                      \
    X(1583, GetterWords, "a field-getter body without one parameter word", "")                                      \
    X(1584, GetterHandlers, "a field-getter body with exception handlers", "")                                      \
    X(1595, LongEntryInCompactHeader, "a long-form entry opcode under a compact header", "")                        \
    X(1598, CompactEntryInLongHeader, "a compact entry opcode under a long header", "")                             \
    X(1602, FirstOpcodeNoEntry, "a method whose first opcode is no entry", "")                                      \
    X(1604, FewerLocalsThanParameters, "fewer locals than parameter words", "")                                     \
    X(1634, HandlersWithoutStack, "a method with handlers and no stack", "")                                        \
    X(1643, ConstructorWithoutReceiver, "a constructor without parameters", "")                                     \
    X(1644, ConstructorReceiverNotObject, "a constructor whose first parameter is no object", "")                   \
    X(1650, ParameterWordsDisagree, "the parameter list's slots differ from the parameter words", "")               \
    X(1653, FirstStateWidthDisagrees, "the declared first state's slots differ from the parameter words", "")       \
    X(1720, OpcodeBeyondScripts, "an opcode without a script",                                                      \
      "an opcode byte is below 256; the escaped opcodes above are refused as an escape beyond the set")             \
    /* fields and statics */                                                                                        \
    X(1304, FieldOfNoObject, "a field access on no object", "")                                                     \
    X(1324, FieldOfNullWithoutHint, "a field access on null without a hint", "")                                    \
    X(1326, FieldObjectNotHinted, "a field access on an object outside its hinted class", "")                       \
    X(1362, ReceiverFieldOutsideConstructor, "a field of an uninitialised receiver outside a constructor",          \
      "only a constructor's receiver is uninitialised-this, and the walk never leaves it elsewhere")                \
    X(1363, ReceiverFieldOfSuperclass, "a constructor touches a superclass's field before the super call", "")      \
    X(1391, FieldNotFound, "a field word offset that is no accessible field", "")                                   \
    X(1428, StaticNotFound, "a static slot that is no accessible static", "")                                       \
    X(1921, StaticWriteWidth, "a one-word static write to a two-word static", "")                                   \
    X(1926, StaticWriteUninitialised, "an uninitialised object written to a static", "")                            \
    X(1927, StaticWriteNotAssignable, "a static written with a value not assignable to it", "")                     \
    X(1933, WideStaticWriteWidth, "a two-word static write to a one-word static", "")                               \
    X(1938, WideStaticWriteNotAssignable, "a two-word static written with another kind", "")                        \
    X(1939, WideStaticWriteSecondWord, "a two-word static written without a second word",                           \
      TARNEL_VERIFIER_PAIRED_WORDS)                                                                                 \
    X(1945, FieldReadWidth, "a one-word field read of a two-word field", "")                                        \
    X(1955, WideFieldReadWidth, "a two-word field read of a one-word field", "")                                    \
    X(2014, WideStaticReadWidth, "a two-word static read of a one-word static", "")                                 \
    X(2036, StaticReadWidth, "a one-word static read of a two-word static", "")                                     \
    X(2083, FieldWriteWidth, "a one-word field write to a two-word field", "")                                      \
    X(2088, FieldWriteOverUninitialised, "a field write over an uninitialised object", "")                          \
    X(2089, FieldWriteUninitialised, "an uninitialised object written to a field", "")                              \
    X(2090, FieldWriteNotAssignable, "a field written with a value not assignable to it", "")                       \
    X(2097, WideFieldWriteWidth, "a two-word field write to a one-word field", "")                                  \
    X(2102, WideFieldWriteOverUninitialised, "a two-word field write over an uninitialised object", "")             \
    X(2103, WideFieldWriteNotAssignable, "a two-word field written with another kind", "")                          \
    X(2104, WideFieldWriteSecondWord, "a two-word field written without a second word",                             \
      TARNEL_VERIFIER_PAIRED_WORDS)                                                                                 \
    /* calls and returns */                                                                                         \
    X(1747, CallParametersUndecodable, "a callee's parameter list does not decode into the parameter room", "")     \
    X(1754, CallWordsDiffer, "a call's argument words differ from the callee's parameters", "")                     \
    X(1755, CallArgumentUninitialised, "an uninitialised object passed as an argument", "")                         \
    X(1765, CallArgumentNotAssignable, "an argument not assignable to its parameter", "")                           \
    X(1772, ProtectedCallReceiver, "a protected call on a receiver outside the calling class", "")                  \
    X(1774, CallResultUndecodable, "a callee's result that is not one type", "")                                    \
    X(1781, CallResultTwoSlotsNotWide, "a callee's two-slot result that is no long or double", "")                  \
    X(1792, TailCallParametersUndecodable, "a tail callee's parameter list does not decode", "")                    \
    X(1798, TailCallLocalUninitialised, "a tail call passes an uninitialised local", "")                            \
    X(1799, TailCallLocalNotAssignable, "a tail call passes a local not assignable to its parameter", "")           \
    X(1804, TailCallResultUndecodable, "a tail callee's result that is not one type", "")                           \
    X(1807, TailCallOwnResultUndecodable, "a tail call from a method whose result is not one type", "")             \
    X(1808, TailCallResultWidth, "a tail callee's result of another width than the method's", "")                   \
    X(1809, TailCallResultNotAssignable, "a tail callee's result not assignable to the method's", "")               \
    X(2111, ReturnTypeUndecodable, "a one-word return from a method whose result is not one type", "")              \
    X(2113, ReturnWidth, "a one-word return from a method without a one-word result", "")                           \
    X(2115, ReturnNotAssignable, "a one-word return of a value not assignable to the result", "")                   \
    X(2122, WideReturnTypeUndecodable, "a two-word return from a method whose result is not one type", "")          \
    X(2124, WideReturnWidth, "a two-word return from a method without a two-word result", "")                       \
    X(2126, WideReturnNotAssignable, "a two-word return of a value not assignable to the result", "")               \
    X(2132, ReturnBeforeSuperConstructor, "a constructor returns before its receiver is initialised", "")           \
    X(2136, VoidReturnTypeUndecodable, "a void return from a method whose result is not one type", "")              \
    X(2138, VoidReturnNotVoid, "a void return from a method with a result", "")                                     \
    X(2476, PlainCallOfStatic, "a plain call of a static method", "")                                               \
    X(2482, PlainCallOfConstructor, "a plain call of a constructor", "")                                            \
    X(2488, PlainCallOfClassInit, "a plain call of a class initialiser", "")                                        \
    X(2498, DirectCallOutsideSiblings, "a direct call outside the siblings in a newer module", "")                  \
    X(2501, DirectCallOutsideRuntime, "a direct call into a package outside the runtime's", "")                     \
    X(2514, ConstructorCallWithoutReceiver, "a constructor call without its receiver on the stack", "")             \
    X(2523, ConstructorCallInitialised, "a constructor call on an initialised object", "")                          \
    X(2530, ConstructorCallReceiverDone, "a second constructor call on the uninitialised receiver",                 \
      "a constructor call turns the receiver in the locals and below it into objects, and a copy above it "         \
      "fails as an uninitialised argument; every join sets the pending flag again")                                 \
    X(2534, SuperConstructorWithoutSuperclass, "a super constructor call in a class without superclass", "")        \
    X(2539, SuperConstructorOfOtherClass, "a receiver's constructor of neither its class nor its superclass", "") \
    X(2544, SuperConstructorInHandlerRange, "a super constructor call inside a handler's range", "")                \
    X(2568, SpecialCallOutsideHierarchy, "a special call of a method of neither the class nor a superclass", "")    \
    X(2583, VirtualCallInaccessible, "a virtual call of an inaccessible method that is not protected", "")          \
    X(2593, VirtualCallProtectedOutside, "a protected virtual call into a class outside the caller's", "")          \
    X(2594, VirtualCallProtectedReceiver, "a protected virtual call on a receiver outside the callee's class", "")  \
    X(2614, CallInaccessible, "a call of an inaccessible method", "")                                               \
    X(2627, CallPastTheCode, "a method reference past its module's code", "")                                       \
    X(2406, VirtualCallReceiver, "a virtual call on a receiver that is no object or array", "")                     \
    X(2423, VirtualCallOnNull, "a virtual call on null without a hint", "")                                         \
    X(2425, VirtualCallNotHinted, "a virtual call on a receiver outside its hinted class", "")                      \
    X(2432, VirtualIndexBeyondTable, "a virtual-table index beyond the class's table", "")                          \
    X(2434, VirtualSlotNotFound, "an abstract class's virtual slot that no method of its chain has", "")            \
    X(2439, VirtualEntryEmpty, "a virtual-table entry that names no method", "")                                    \
    /* operands, opcodes and the typed checks of the stack */                                                       \
    X(1492, SwitchCountPastEnd, "a lookup switch's count past the code end", "")                                    \
    X(1495, SwitchCountTooLarge, "a lookup switch's count above 0xFFFF", "the count is a 16-bit field")             \
    X(1498, SwitchPairsPastEnd, "a lookup switch's pairs past the code end", "")                                    \
    X(2647, WideSwitchKeysOrder, "a lookup switch's 4-byte keys not increasing", "")                                \
    X(2671, SwitchKeysOrder, "a lookup switch's 2-byte keys not increasing", "")                                    \
    X(2689, TableSwitchCountPastEnd, "a table switch's count past the code end", "")                                \
    X(2692, TableSwitchCountTooLarge, "a table switch's count above 0xFFFF", "the count is a 16-bit field")         \
    X(2695, TableSwitchPastEnd, "a table switch's entries past the code end", "")                                   \
    X(1731, ElementOfNoArray, "an element of a value that is no array",                                             \
      "its one script checks the array access first, which refuses a value that is no array")                       \
    X(1885, InvalidOpcode, "an invalid opcode", "")                                                                 \
    X(1894, WideLoadOfLastLocal, "a two-word load of the last local", "")                                           \
    X(1914, WideStoreIntoLastLocal, "a two-word store into the last local", "")                                     \
    X(2056, PrimitiveArrayDimensions, "a primitive array of fewer dimensions than given", "")                       \
    X(2063, ClassArrayDimensions, "a class array of fewer dimensions than given", "")                               \
    X(2172, IncrementOfNonInt, "an increment of a local that is not int-like", "")                                  \
    X(2199, ClassOperandUnresolved, "a class operand naming no class", "")                                          \
    X(2203, ClassOperandBeyond, "a class operand beyond its module's classes", "")                                  \
    X(2221, ClassOperandNotHinted, "a class operand outside its hinted class", "")                                  \
    X(2228, ClassOperandInaccessible, "a class operand naming an inaccessible class", "")                           \
    X(2236, ModuleOperandUnresolved, "a module operand naming no module", "")                                       \
    X(2258, ReservedOperand, "a reserved operand byte that is not 0xFF", "")                                        \
    X(2270, InterfaceCallReservedWord, "an interface call's word above the data section's limit", "")               \
    X(2277, ArrayOfNoDimensions, "a new array of zero dimensions", "")                                              \
    X(2284, MultiArrayNoDimensions, "a multi-dimensional array of no dimension count", "")                          \
    X(2286, MultiArrayDimensionNotInt, "a multi-dimensional array's dimension that is not int-like", "")            \
    X(2306, LocalOperandBeyond, "a one-byte local operand beyond the locals", "")                                   \
    X(2313, WideLocalOperandBeyond, "a two-byte local operand beyond the locals", "")                               \
    X(2320, ImpliedLocalBeyond, "an opcode's implied local beyond the locals", "")                                  \
    X(2332, NewArrayOfNoPrimitive, "a new array of an element type that is not primitive", "")                      \
    X(2338, NewOfAbstract, "a new object of an abstract class or an interface", "")                                 \
    X(2371, InterfaceMethodOperandUnresolved, "an interface-method operand naming no reference", "")                \
    X(2446, TypedPrefixAtEnd, "a typed prefix as the method's last byte", "")                                       \
    X(2449, TypedPrefixUntyped, "a typed prefix on an opcode whose script is not typed", "")                        \
    X(2460, EscapeBeyondSet, "an escaped opcode beyond the set", "")                                                \
    X(2707, TextArrayPastEnd, "a text-array constant's entries past the code end", "")                              \
    X(2726, ArrayConstantOfNoPrimitive, "an array constant of an element type that is not primitive", "")           \
    X(2746, ArrayStoreNotAssignable, "an array store of a value not assignable to the element", "")                 \
    X(2753, ArrayLengthOfNoArray, "an array length of a value that is no array", "")                                \
    X(2760, ArrayAccessNoArray, "an array access on a value that is no array", "")                                  \
    X(2764, ArrayAccessNestedKind, "a non-reference access to an array of arrays", "")                              \
    X(2768, ArrayAccessByteKind, "a non-byte access to a byte or boolean array", "")                                \
    X(2772, ArrayAccessElementKind, "an access of another kind than the array's elements", "")                      \
    X(2782, TypedArrayAccessNoArray, "a typed array access on a value that is no array", "")                        \
    X(2786, TypedArrayAccessNestedKind, "a typed non-reference access to an array of arrays", "")                   \
    X(2790, TypedArrayAccessByteKind, "a typed non-byte access to a byte or boolean array", "")                     \
    X(2794, TypedArrayAccessElementKind, "a typed access of another kind than the array's elements", "")            \
    X(391, LongExpected, "a value below the top that is no long", "")                                               \
    X(392, LongSecondWordExpected, "a long without its second word on top", TARNEL_VERIFIER_PAIRED_WORDS)           \
    X(2802, IntExpected, "a top that is not int-like", "")                                                          \
    X(2816, FloatExpected, "a top that is no float", "")                                                            \
    X(2826, DoubleExpected, "a value below the top that is no double", "")                                          \
    X(2827, DoubleSecondWordExpected, "a double without its second word on top", TARNEL_VERIFIER_PAIRED_WORDS)      \
    X(2838, TypedIntExpected, "an int-typed top that is not int-like", "")                                          \
    X(2840, TypedOneWordExpected, "a top of another kind than the type register's", "")                             \
    X(2848, TypedWideExpected, "a value below the top of another kind than the type register's", "")                \
    X(2849, TypedSecondWordExpected, "a two-word value without its second word on top", "")                         \
    X(2856, ReferenceUninitialised, "an uninitialised object where an initialised reference is needed", "")         \
    X(2863, ReferenceExpected, "a top that is no reference", "")                                                    \
    X(2870, OneWordExpected, "a two-word value where one-word slots are needed", "")                                \
    X(2881, WordPairExpected, "slots that are neither a two-word value nor two one-word values", "")                \
    X(2889, ThrowOfNonThrowable, "a throw of a value that is no throwable", "")                                     \
    X(2895, StringExpected, "a top that is no string", "")                                                          \
    /* the end of the walk */                                                                                       \
    X(2903, FallsThroughTheEnd, "control falls through the method's end", "")                                       \
    X(2905, InstructionPastTheEnd, "the last instruction runs past the method's end", "")                           \
    X(2909, TargetNoInstruction, "a branch or handler target that is no instruction's start", "")                   \
    X(2917, TypeMapNoInstruction, "a type-map entry at a pc that is no instruction's start", "")                    \
    /* method headers */                                                                                            \
    X(2941, TwoAccessBits, "more than one of the public, private and protected bits", "")                           \
    X(2953, HeaderFlagsTooHigh, "a long header's flag bit above bit 8",                                             \
      "a header is read as the long form only when its high flag byte is 0 or 1")                                   \
    X(2955, TooManySlots, "locals and stack above the module's maximum slots", "")                                  \
    X(2960, NoCodeStatic, "a method without code that is static", "")                                               \
    X(2961, NoCodeFinal, "a method without code that is final", "")                                                 \
    X(2962, NoCodePrivate, "a method without code that is private", "")                                             \
    X(2966, InterfaceMethodNotAbstract, "an interface method neither abstract and public nor the initialiser", "") \
    X(2977, ClassInitWithoutFlag, "a class initialiser without its flag", "")                                       \
    X(2979, ClassInitFlagElsewhere, "the class-initialiser flag on another method", "")                             \
    X(2983, ConstructorWithoutFlag, "a constructor without its flag", "")                                           \
    X(2985, ConstructorStatic, "a static constructor", "")                                                          \
    X(2986, ConstructorWithoutCode, "a constructor without code", "")                                               \
    X(2991, ConstructorFlagElsewhere, "the constructor flag on another method", "")                                 \
    X(3000, TypeMapOutsideMethod, "a type-map entry's pc outside its method", "")                                   \
    X(3038, OverridesFinal, "a virtual method overriding a final method", "")                                       \
    X(3211, DuplicateMethod, "two methods of a class with one name, parameter list and result", "")                 \
    /* classes */                                                                                                   \
    X(3047, SuperInterfacesTooDeep, "a super-interface graph 60 or more deep", "")                                  \
    X(3048, SuperInterfacesCycle, "an interface that extends itself", "")                                           \
    X(3053, SuperInterfaceUnresolved, "a super-interface that does not resolve", "")                                \
    X(3081, NoSuperclass, "a class other than the root without superclass", "")                                     \
    X(3085, SuperclassFinal, "a final superclass", "")                                                              \
    X(3086, SuperclassInterface, "an interface as superclass", "")                                                  \
    X(3091, SuperclassHidden, "a superclass of another package that is not public", "")                             \
    X(3099, InterfaceNotAbstract, "an interface that is not abstract", "")                                          \
    X(3100, InterfaceFinal, "an interface that is final", "")                                                       \
    X(3101, InterfaceWithFields, "an interface with instance fields", "")                                           \
    X(3103, InterfaceBelowAClass, "an interface whose superclass is not the root", "")                              \
    X(3108, AbstractAndFinal, "a class both abstract and final", "")                                                \
    X(3113, FirstTableNotAt40, "a descriptor whose first list does not start at 40", "")                            \
    X(3115, InstanceMethodsBeforeVirtual, "the instance-method list before the virtual-method list", "")            \
    X(3117, StaticMethodsBeforeInstance, "the static-method list before the instance-method list", "")              \
    X(3119, FieldsBeforeStaticMethods, "the field list before the static-method list", "")                          \
    X(3121, StaticsBeforeFields, "the static-field list before the field list", "")                                 \
    X(3123, InterfacesBeforeStatics, "the interface list before the static-field list", "")                         \
    X(3125, FieldFlagsBeforeInterfaces, "the field flags before the interface list", "")                            \
    X(3126, StaticFlagsBeforeFieldFlags, "the static-field flags before the field flags", "")                       \
    X(3127, FieldFlagsMiscounted, "field flag bytes that do not number the fields", "")                             \
    X(3142, FieldFlagsTooHigh, "a field's flags above 15", "")                                                      \
    X(3151, StaticFlagsTooHigh, "a static field's flags above 15", "")                                              \
    X(3154, InterfaceStaticNotPublicFinal, "an interface's static field that is not public and final", "")          \
    X(3157, StaticSlotBeyond, "a static field's slot beyond the static count", "")                                  \
    X(3164, WideStaticAtLastSlot, "a two-word static field at the last slot", "")                                   \
    X(3175, InterfaceUnresolved, "an interface entry that does not resolve", "")                                    \
    X(3178, InterfaceHidden, "an interface entry naming an inaccessible interface", "")                             \
    /* type lists */                                                                                                \
    X(3248, TypeListStartOutside, "a type list of the region starting before it",                                   \
      "the walk of the region starts at the region's start and moves only forward")                                 \
    X(3249, TypeListEndOutside, "a type list of no length or ending past its region", "")                           \
    X(3256, TypeListEntriesMiss, "a type list whose entries do not end at its end",                                 \
      "each entry is checked to fit before the walk passes it, so the walk ends at the list's end")                 \
    X(3270, ArrayTypeCut, "an array entry cut by the list's end", "")                                               \
    X(3272, ArrayTypeElement, "an array entry's element above 12 or an array", "")                                  \
    X(3277, ClassTypeCut, "a class entry cut by the list's end", "")                                                \
    X(3283, TypeKind, "a type entry's kind outside 1 to 12", "")                                                    \
    /* fixup tables */                                                                                              \
    X(3294, ClassTableCount, "a class-reference table without its count",                                           \
      "the table's region is even-aligned, so a non-empty region holds the count")                                  \
    X(3299, ClassTableEntry, "a class-reference entry cut by its region", "")                                       \
    X(3302, ClassTableListHead, "a class-reference entry's list without its length", "")                            \
    X(3304, ClassTableListBody, "a class-reference entry's list past its region", "")                               \
    X(3316, ClassTableEnd, "a class-reference table not ending at its region's end", "")                            \
    X(3324, PlainClassTableCount, "a plain class-reference table without its count",                                \
      "the table's region is even-aligned, so a non-empty region holds the count")                                  \
    X(3328, PlainClassTableEntry, "a plain class-reference entry cut by its region", "")                            \
    X(3332, PlainClassTableEnd, "a plain class-reference table not ending at its region's end", "")                 \
    X(3339, SlotTableCount, "a module-slot table without its count", "")                                            \
    X(3344, SlotTableEntry, "a module-slot entry cut by the data's end", "")                                        \
    X(3345, SlotTableSlotBeyond, "a module-slot entry's slot not below the slot count", "")                         \
    X(3347, SlotTableListHead, "a module-slot entry's list without its length", "")                                 \
    X(3349, SlotTableListBody, "a module-slot entry's list past the data's end", "")                                \
    X(3362, SlotTableStrayWord, "a module-slot table's last word that is not zero", "")                             \
    X(3365, SlotTableEnd, "a module-slot table not ending at the data's end", "")                                   \
    X(3374, NativeListCount, "a native-method list without its count", "")                                          \
    X(3378, NativeListBody, "a native-method list past the data's end", "")                                         \
    X(3386, NativeListStrayWord, "a native-method list's last word that is not zero", "")                           \
    X(3389, NativeListEnd, "a native-method list not ending at the data's end", "")                                 \
    X(3397, MemberTableCount, "a member table without its count",                                                   \
      "the table's region is even-aligned, so a non-empty region holds the count")                                  \
    X(3405, MemberTableEntry, "a member entry cut by its region", "")                                               \
    X(3410, MemberTableListHead, "a member entry's list without its length", "")                                    \
    X(3412, MemberTableListBody, "a member entry's list past its region", "")                                       \
    X(3420, MemberTableEnd, "a member table not ending at its region's end", "")                                    \
    X(3428, ScannedTableCount, "a scanned member table without its count",                                          \
      "the table's region is even-aligned, so a non-empty region holds the count")                                  \
    X(3435, ScannedTableEntry, "a scanned member entry cut by its region", "")                                      \
    X(3441, ScannedTableEnd, "a scanned member table not ending at its region's end", "")                           \
    X(3449, OwnFieldTableCount, "an own-class field table without its count",                                       \
      "the table's region is even-aligned, so a non-empty region holds the count")                                  \
    X(3454, OwnFieldTableEntry, "an own-class field entry cut by its region", "")                                   \
    X(3455, OwnFieldClassBeyond, "an own-class field entry's class beyond the module's classes", "")                \
    X(3457, OwnFieldTableListHead, "an own-class field entry's list without its length", "")                        \
    X(3459, OwnFieldTableListBody, "an own-class field entry's list past its region", "")                           \
    X(3469, OwnFieldTableEnd, "an own-class field table not ending at its region's end", "")                        \
    X(3718, SplitOffset, "the split offset of a layout-0 module", "the split offset counts as zero in layout 0")    \
    /* the module header and layout */                                                                              \
    X(3484, ClassStaticsBeyond, "a class's two reserved static slots beyond the static count", "")                  \
    X(3498, NoCodeRecord, "no code record", "")                                                                     \
    X(3499, CodeRecordShort, "a code record shorter than its 44-byte header", "")                                   \
    X(3502, CodfileVersion, "a codfile version outside 74 to 78", "")                                               \
    X(3503, TimestampTooOld, "a timestamp below 0x30000000", "")                                                    \
    X(3504, HeaderFlagsHighByte, "a header flags word with its high byte set", "")                                  \
    X(3508, CodeSizePastRecord, "a code size past the code record", "")                                             \
    X(3511, DataSizePastRecord, "a data size past the data record", "")                                             \
    X(3515, LayoutNotFive, "a codfile version 76 or above without layout 5", "")                                    \
    X(3517, OldVersionLayout, "a codfile version below 76 that is not 74 with layout 0", "")                        \
    X(3528, ImportListsOverHeader, "import lists that overlap the class-offset table", "")                          \
    X(3558, TooManyStatics, "a static count above 8191", "")                                                        \
    X(3563, NoRootClass, "the root class not found", "")                                                            \
    X(3565, NoStringClass, "the string class not found", "")                                                        \
    X(3567, NoClassClass, "the class class not found", "")                                                          \
    X(3569, NoThrowableClass, "the throwable base class not found", "")                                             \
    X(3630, FileMagic, "a file whose magic is not 0xFFFFC0DE", "")                                                  \
    X(3631, FileWord4, "a file whose word at +4 is not zero", "")                                                   \
    X(3632, FileWord26, "a file whose word at +26 is not 0xFFFF", "")                                               \
    X(3633, FileHandle28, "a file whose handle at +28 is not 0xFFFFFFFF", "")                                       \
    X(3634, FileHandle32, "a file whose handle at +32 is not 0xFFFFFFFF", "")                                       \
    X(3635, FileWord8, "a file whose word at +8 is not zero", "")                                                   \
    X(3636, FileWord20, "a file whose word at +20 is not zero", "")                                                 \
    X(3640, NoClasses, "a module without classes", "")                                                              \
    X(3647, OwnFieldHintsUnused, "an own-class field hint no instruction takes", "")                                \
    X(3650, FieldHintsUnused, "an instance-field hint no instruction takes", "")                                    \
    X(3653, StaticHintsUnused, "a static-field hint no instruction takes", "")                                      \
    X(3656, MethodHintsUnused, "a method hint no instruction takes", "")                                            \
    X(3659, VirtualHintsUnused, "a virtual-call hint no instruction takes", "")                                     \
    X(3665, StaticSlotClaimedTwice, "a static slot claimed by two declarations", "")                                \
    X(3676, OldVersionAliases, "alias names in a codfile version 74 module",                                        \
      "a version-74 module has layout 0, whose alias list is empty")                                                \
    X(3677, OldVersionSiblings, "sibling names in a codfile version 74 module", "")

// The numbers by name: verifier_error::kNoClasses is 3640.
namespace verifier_error {
// Turns one table row into a named constant and ignores the two text columns. For X(3640,
// NoClasses, ...) it pastes k and NoClasses together and yields inline constexpr int kNoClasses =
// 3640; with its own semicolon. The name column must therefore be a bare identifier part, not a
// quoted string. Two rows with the same name would define one constant twice and stop the build
// here, while two rows with the same number would still compile as two constants, which is why
// numbersOnce checks the numbers separately.
#define TARNEL_VERIFIER_ERROR_NAME(number, name, meaning, unreachable) inline constexpr int k##name = number;
// Expands the whole table into constants. Commas inside the quoted texts do not split a row's
// arguments, and a row that gives TARNEL_VERIFIER_PAIRED_WORDS as its last column still counts as
// four arguments, because the arguments are separated before that macro is expanded. The table is
// one logical line to the preprocessor, so a malformed row may be reported against this line and
// has to be looked for in the table itself. No semicolon follows, since each row brings its own.
TARNEL_VERIFIER_ERRORS(TARNEL_VERIFIER_ERROR_NAME)
#undef TARNEL_VERIFIER_ERROR_NAME
} // namespace verifier_error

// One row of the table as data, for code that holds a number and needs its text. It is a plain
// aggregate filled by position, so the members must keep the order of the columns in
// TARNEL_VERIFIER_ERRORS. The three texts share one type, so swapping two of them would still
// compile and would silently exchange the columns. The views point at string literals, which live
// as long as the program, so a copied row stays valid and owns nothing. The type has to remain
// usable in constant expressions, because the table is built and checked at compile time.
struct VerifierError {
    // The value that vmVerifyModule returns for this failure, of the same int type. Zero must not
    // be given to a row, because there it means that the module passed. The numbers in the table
    // run from 123 to 3718 with gaps, so a number is a key to look up and not an index into the
    // table.
    int number;
    // The name as written in the table, without the leading k of the constant: the row of
    // verifier_error::kNoClasses, number 3640, holds "NoClasses" here. Code that compares this
    // text with a constant's spelling has to allow for that letter. Names are unique across rows
    // because a repeated one would already fail as a second definition of the same constant.
    std::string_view name;
    // A phrase for the refused condition, not for the rule that was broken: row 3640 says "a
    // module without classes". The phrases start in lower case and have no full stop, so they can
    // be placed inside a longer message; a new row should keep that form.
    std::string_view meaning;
    // The reason is an argument about how the checks work together, so it holds only as long as
    // they do. Row 3718, for example, relies on the split offset counting as zero in layout 0.
    // Whoever changes such a rule has to look at the rows that rest on it. A reason written as
    // several literals is joined without a separator, so each piece needs its own space at the
    // end, as in "every code offset is at " followed by "least 9".
    std::string_view unreachable; // empty: some module makes the verifier report it
};

// Expands the same table a second time, now into rows, so the constants and the texts cannot drift
// apart: a row added to the table appears in both. Row 3640 becomes {3640, "NoClasses", "a module
// without classes", ...}, where # puts the name in quotes. The array takes its length from the
// rows, so there is no count to maintain, and the comma after the last row is allowed in a braced
// list. Being inline, it is one object for the whole program, so row pointers obtained in
// different source files compare equal.
inline constexpr VerifierError kVerifierErrors[] = {
#define TARNEL_VERIFIER_ERROR_ROW(number, name, meaning, unreachable) {number, #name, meaning, unreachable},
    TARNEL_VERIFIER_ERRORS(TARNEL_VERIFIER_ERROR_ROW)
#undef TARNEL_VERIFIER_ERROR_ROW
};

// The row of a number, or null when the verifier has no such number.
constexpr const VerifierError* vmVerifierError(int number) {
    // Searches from the first row and stops at the first match, which is the only one because
    // numbersOnce holds. For 129 it passes row 123 and returns the address of the second row. The
    // rows are grouped by subject and not sorted (3625 is followed by 634), so a binary search
    // would miss numbers. The loop variable must stay a reference: with a copy, the returned
    // address would point at a local that is gone after the return, instead of at the table, whose
    // rows last as long as the program.
    for (const VerifierError& e : kVerifierErrors)
        if (e.number == number) return &e;
    // Reached after the whole table was compared without a match. This is also the answer for 0,
    // the result of a module that passed, since no row has that number. A caller therefore has to
    // test the pointer before reading the row, even when the number comes straight from
    // vmVerifyModule. The function can also run at compile time, where reading through this null
    // would be a compile error instead of a failure at run time.
    return nullptr;
}

namespace verifier_error_detail {
// Compares each row's number with those of the rows behind it and gives false at the first equal
// pair. It works on the finished array, so it covers every row without a list of its own. The
// number of comparisons grows with the square of the row count (n rows need n * (n - 1) / 2 of
// them), and the static_assert below makes the compiler do this work wherever the header is
// included. A much longer table could reach a compiler's limit on constant evaluation steps.
constexpr bool numbersOnce() {
    // The inner loop starts one behind the outer one, so a row is not compared with itself, which
    // would always look like a duplicate, and each pair is met once. With three rows the pairs are
    // (0,1), (0,2) and (1,2). For the last row the inner loop has nothing to do. Comparing all
    // pairs, and not only neighbours, is needed because the table is not in numeric order, so two
    // equal numbers may stand far apart. The standard header string_view, included above, also
    // provides std::size.
    for (std::size_t i = 0; i < std::size(kVerifierErrors); ++i)
        for (std::size_t j = i + 1; j < std::size(kVerifierErrors); ++j)
            if (kVerifierErrors[i].number == kVerifierErrors[j].number) return false;
    // Reached only when all pairs differ. The result speaks for the numbers alone: it says nothing
    // about their order, and it would not notice two rows with the same meaning.
    return true;
}
// Stops the build of every source file that includes this header when two rows share a number.
// Without it a second row with the number 3640 would compile, and vmVerifierError(3640) would
// return whichever row stands first, so the later condition would be explained with the wrong
// text. The message does not say which number is repeated; searching the table for the number of
// the row just added finds it. The check must stand behind the definition of numbersOnce, because
// a constexpr function can be evaluated at compile time only after its body has been seen.
static_assert(numbersOnce(), "a verifier error number declared twice");
} // namespace verifier_error_detail

} // namespace tarnel::jvm
