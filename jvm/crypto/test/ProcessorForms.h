// The forms of the digests and ciphers that one machine can run: with the
// processor's AES and SHA instructions (AES on 256-bit vectors where it has
// that), with them but without the vector units (AES on 128-bit vectors),
// portable with the vector units, and plain C++ (each form falls back to the
// next where the processor lacks what it needs). A test takes them in turn through `FormsInTurn`, which
// leaves every form on at its end.
#pragma once

#include "jvm/crypto/ProcessorFeatures.h"

namespace tarnel::jvm::testing {

struct ProcessorForm {
    const char* name;
    bool extensions;
    bool vectors;
};

inline constexpr ProcessorForm kProcessorForms[] = {
    {"the processor's instructions", true, true},
    {"the processor's instructions without the vector units", true, false},
    {"portable with the vector units", false, true},
    {"plain", false, false},
};

inline void useForm(const ProcessorForm& form) {
    useProcessorExtensions(form.extensions);
    useVectorUnits(form.vectors);
}

struct FormsInTurn {
    FormsInTurn() = default;
    FormsInTurn(const FormsInTurn&) = delete;
    FormsInTurn& operator=(const FormsInTurn&) = delete;
    ~FormsInTurn() { useForm(kProcessorForms[0]); }
};

} // namespace tarnel::jvm::testing
