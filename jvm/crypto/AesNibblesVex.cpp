// The nibble form of AES for processors with AVX2: the same code in the
// three-operand vector encoding.
#define TARNEL_NIBBLES_TARGET "avx2"
#define TARNEL_NIBBLES_ENCODING kAvx2
#define TARNEL_NIBBLES_WIDE
#define TARNEL_NIBBLES_ROUNDS avx2
#include "jvm/crypto/AesNibbles.cpp"
