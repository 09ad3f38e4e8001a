/*
 * Runs six block ciphers and ten hashes for Java through two constant tables with one row per
 * algorithm. A create function allocates a Java byte array, lets the row's setup or reset function
 * fill it, and stores that array with the row index in a new object. Later calls read the index
 * back, check it against the table and run the row's function over the array. The row functions
 * work on a native copy of the record, so a change lasts only once it is stored back. The layouts
 * gCipher and gDigest are shared by the natives and must be found by the init functions first.
 */
#include "jvm/natives/CipherNatives.h"

#include "jvm/core/ObjectHeader.h"
#include "jvm/crypto/Aes.h"
#include "jvm/crypto/Cast128.h"
#include "jvm/crypto/Des.h"
#include "jvm/crypto/Md2.h"
#include "jvm/crypto/Md4.h"
#include "jvm/crypto/Rc2.h"
#include "jvm/crypto/Rc5.h"
#include "jvm/crypto/Ripemd.h"
#include "jvm/crypto/Sha1.h"
#include "jvm/crypto/Sha2.h"
#include "jvm/crypto/Skipjack.h"
#include "jvm/natives/CryptoObjects.h"
#include "jvm/natives/CryptoStubs.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeBuffers.h"
#include "jvm/natives/NativeExceptions.h"
#include "jvm/natives/NativeTableRows.h"
#include "jvm/natives/ObjectServices.h"
#include "jvm/natives/VmControl.h"

#include <cstring>
#include <algorithm>
#include <iterator>
#include <optional>

namespace tarnel::jvm {

namespace {

using namespace cryobj;

// Sizes the input and output buffers in cipherCrypt; the longest Rijndael block accepted here,
// eight words of four bytes, just fits.
constexpr std::int32_t kMaxBlockLength = 32;
// Sizes the native buffer in digestGetDigest; SHA-512 with its 64 bytes fills it exactly.
constexpr std::int32_t kMaxDigestLength = 64;
// Bounds the digest structs that are copied to the native stack; digestRow checks it at compile
// time.
constexpr std::size_t kMaxStateBytes = 512;

// A state record copied into aligned native memory for one call, wiped when
// it goes: cipher records hold key schedules.
template <typename State>
struct LocalRecord {
    // Reads sizeof(State) bytes whatever the array holds, so the array's length has to be checked
    // before this runs. The memcpy also removes the need for the Java bytes to be aligned for
    // State.
    explicit LocalRecord(const std::uint8_t* bytes) { std::memcpy(&state, bytes, sizeof state); }
    LocalRecord() { std::memset(&state, 0, sizeof state); }
    // A plain memset on an object about to die may be dropped by the compiler; explicit_bzero is
    // not.
    ~LocalRecord() { explicit_bzero(&state, sizeof state); }
    LocalRecord(const LocalRecord&) = delete;
    LocalRecord& operator=(const LocalRecord&) = delete;
    // Writing back is a separate step: a record that is not stored leaves the Java bytes as they
    // were.
    void storeTo(std::uint8_t* bytes) const { std::memcpy(bytes, &state, sizeof state); }
    State state;
};

// --- the cipher table -----------------------------------------------------------------------

using CipherSetup = bool (*)(const std::uint8_t* key, int keyLength, int blockLength, int extra, bool encrypt,
                             std::uint8_t* record);
using CipherBlock = bool (*)(const std::uint8_t* record, const std::uint8_t* in, std::uint8_t* out);
// The block length a record says it has; 0 when it says nothing sensible.
using CipherBlockLength = std::int32_t (*)(const std::uint8_t* record);

// One algorithm with its types erased: the functions take raw record bytes, so ciphers with
// different state structs can share one table and one calling path.
struct CipherRow {
    // The length of the array cipherCreate allocates, and the size cipherCrypt asks for when it
    // looks the array up again.
    std::uint32_t stateSize;
    std::int32_t fixedBlock;  // 0: the constructor's block length argument
    CipherSetup setup;
    CipherBlock crypt;
    // Lets cipherCrypt compare the block length in the object with the one the record itself
    // implies.
    CipherBlockLength blockLength;
};

// Fits a typed cipher function to the CipherBlock signature. Crypt is a template parameter, so
// each instance is a plain function whose address can stand in a constant table. The copy is const
// and not stored back, so encrypting a block leaves the record unchanged.
template <typename State, bool (*Crypt)(const State*, const std::uint8_t*, std::uint8_t*)>
bool cryptRecord(const std::uint8_t* record, const std::uint8_t* in, std::uint8_t* out) {
    const LocalRecord<State> local(record);
    return Crypt(&local.state, in, out);
}
// For ciphers with one block size the record has nothing to say, so it is not read.
template <std::int32_t N>
std::int32_t fixedBlockLength(const std::uint8_t*) {
    return N;
}
// nb counts 32-bit words: 4 gives 16 bytes, 6 gives 24, 8 gives 32. Any other value gives 0, which
// can't equal the length of 1 or more that cipherCrypt insists on, so the call is refused before
// the cipher runs.
std::int32_t rijndaelBlockLength(const std::uint8_t* record) {
    const LocalRecord<RijndaelState> local(record);
    return local.state.nb >= 4 && local.state.nb <= 8 ? static_cast<std::int32_t>(local.state.nb * 4) : 0;
}

// The key schedule is built in a zeroed native record and then copied out. It is stored even when
// the key is refused; cipherCreate then makes no object, so nothing refers to that array.
bool aesSetup(const std::uint8_t* key, int keyLength, int blockLength, int, bool encrypt, std::uint8_t* record) {
    LocalRecord<RijndaelState> local;
    const bool ok = rijndaelSetKey(key, keyLength, blockLength, encrypt, &local.state);
    local.storeTo(record);
    return ok;
}
// The two unnamed parameters are the block length and the extra value, which this cipher does not
// take.
bool castSetup(const std::uint8_t* key, int keyLength, int, int, bool encrypt, std::uint8_t* record) {
    LocalRecord<Cast128State> local;
    const bool ok = cast128SetKey(key, keyLength, encrypt, &local.state);
    local.storeTo(record);
    return ok;
}
// The key length is passed on for desSetKey to judge; a false from it ends as a null object for
// the caller.
bool desSetup(const std::uint8_t* key, int keyLength, int, int, bool encrypt, std::uint8_t* record) {
    LocalRecord<DesState> local;
    const bool ok = desSetKey(key, keyLength, true, encrypt, &local.state);
    local.storeTo(record);
    return ok;
}
// The extra value of the common signature carries the effective key bits here.
bool rc2Setup(const std::uint8_t* key, int keyLength, int, int effectiveBits, bool encrypt, std::uint8_t* record) {
    LocalRecord<Rc2State> local;
    const bool ok = rc2SetKey(key, keyLength, effectiveBits, encrypt, &local.state);
    local.storeTo(record);
    return ok;
}
// The extra value carries the number of rounds. The row has no fixed block, so the caller's block
// length arrives unchanged and is tested here; 16, for example, gives a null object and not an
// exception.
bool rc5Setup(const std::uint8_t* key, int keyLength, int blockLength, int rounds, bool encrypt, std::uint8_t* record) {
    if (blockLength != 8) return false;  // RC5-32 only
    LocalRecord<Rc5State> local;
    const bool ok = rc5SetKey(key, keyLength, rounds, encrypt, &local.state);
    local.storeTo(record);
    return ok;
}
// skipjackSetKey is given no length, so the 10 bytes of the 80-bit key must be confirmed before
// the call or it could read past the key.
bool skipjackSetup(const std::uint8_t* key, int keyLength, int, int, bool encrypt, std::uint8_t* record) {
    if (keyLength != 10) return false;
    LocalRecord<SkipjackState> local;
    const bool ok = skipjackSetKey(key, encrypt, &local.state);
    local.storeTo(record);
    return ok;
}

// The values index kCiphers and are also what a cipher object stores as its block function, so
// this order and the order of the rows must change together.
enum CipherId : std::int32_t { kAes, kCast, kDes, kRc2, kRc5, kSkipjack };
// A zero in the second column lets the caller's block length through. The RC5 row has that zero
// and yet reports 8 from its record, because rc5Setup accepts no other length.
constexpr CipherRow kCiphers[] = {
    {sizeof(RijndaelState), 0, aesSetup, cryptRecord<RijndaelState, rijndaelCrypt>, rijndaelBlockLength},
    {sizeof(Cast128State), 8, castSetup, cryptRecord<Cast128State, cast128Crypt>, fixedBlockLength<8>},
    {sizeof(DesState), 8, desSetup, cryptRecord<DesState, desCrypt>, fixedBlockLength<8>},
    {sizeof(Rc2State), 8, rc2Setup, cryptRecord<Rc2State, rc2Crypt>, fixedBlockLength<8>},
    {sizeof(Rc5State), 0, rc5Setup, cryptRecord<Rc5State, rc5Crypt>, fixedBlockLength<8>},
    {sizeof(SkipjackState), 8, skipjackSetup, cryptRecord<SkipjackState, skipjackCrypt>, fixedBlockLength<8>},
};

// --- the digest table -----------------------------------------------------------------------

using DigestReset = bool (*)(std::uint8_t* record);
using DigestUpdate = bool (*)(std::uint8_t* record, const std::uint8_t* bytes, int length);
using DigestFinish = bool (*)(std::uint8_t* record, std::uint8_t* out, bool resetAfter);

// The digest counterpart of CipherRow. The three functions of a row belong to one algorithm and
// expect the same state struct.
struct DigestRow {
    std::uint32_t stateSize;  // what the constructor allocates
    // digestParts requires the object's own length field to equal this, so the field can't ask for
    // more bytes than the algorithm gives.
    std::int32_t digestLength;
    DigestReset reset;
    DigestUpdate update;
    DigestFinish digest;
};

// The old state is loaded first, so bytes the reset does not touch keep their values. The result
// is stored even when the reset reports failure, unlike in the two functions below.
template <typename State, bool (*Reset)(State*)>
bool resetRecord(std::uint8_t* record) {
    LocalRecord<State> local(record);
    const bool ok = Reset(&local.state);
    local.storeTo(record);
    return ok;
}
// Stores the state only on success; a refused update leaves the record as it was before the call.
template <typename State, bool (*Update)(State*, const std::uint8_t*, int)>
bool updateRecord(std::uint8_t* record, const std::uint8_t* bytes, int length) {
    LocalRecord<State> local(record);
    const bool ok = Update(&local.state, bytes, length);
    if (ok) local.storeTo(record);
    return ok;
}
// Finishing works on the copy too. On success the state Digest leaves behind is stored, so the
// record may have changed even when resetAfter is false.
template <typename State, bool (*Digest)(State*, std::uint8_t*, bool)>
bool digestRecord(std::uint8_t* record, std::uint8_t* out, bool resetAfter) {
    LocalRecord<State> local(record);
    const bool ok = Digest(&local.state, out, resetAfter);
    if (ok) local.storeTo(record);
    return ok;
}

// Binds one algorithm's typed functions into a row. The state size is given as a number because
// algorithms share structs: SHA-224 and SHA-256 both use Sha256State and 108 bytes, but give 28
// and 32 bytes of digest.
template <typename State, bool (*Reset)(State*), bool (*Update)(State*, const std::uint8_t*, int),
          bool (*Digest)(State*, std::uint8_t*, bool)>
constexpr DigestRow digestRow(std::uint32_t stateSize, std::int32_t digestLength) {
    static_assert(sizeof(State) <= kMaxStateBytes);
    return {stateSize, digestLength, resetRecord<State, Reset>, updateRecord<State, Update>, digestRecord<State, Digest>};
}

// In the order of the constructor rows.
constexpr DigestRow kDigests[] = {
    digestRow<Md2State, md2Reset, md2Update, md2GetDigest>(52, 16),
    digestRow<Md4State, md4Reset, md4Update, md4GetDigest>(88, 16),
    digestRow<Md4State, md5Reset, md5Update, md5GetDigest>(88, 16),
    digestRow<Md4State, ripemd128Reset, ripemd128Update, ripemd128GetDigest>(88, 16),
    digestRow<Ripemd160State, ripemd160Reset, ripemd160Update, ripemd160GetDigest>(92, 20),
    digestRow<Sha1State, sha1Reset, sha1Update, sha1GetDigest>(92, 20),
    digestRow<Sha256State, sha224Reset, sha224Update, sha224GetDigest>(108, 28),
    digestRow<Sha256State, sha256Reset, sha256Update, sha256GetDigest>(108, 32),
    digestRow<Sha512State, sha384Reset, sha384Update, sha384GetDigest>(212, 48),
    digestRow<Sha512State, sha512Reset, sha512Update, sha512GetDigest>(212, 64),
};

// --- the Java classes -----------------------------------------------------------------------

// CipherObject: blockLength, state, block function.
enum { kBlockLength, kCipherState, kBlockFunction };
// Empty until cryCipherInit succeeds; its fields are indexed by the enum above.
JavaLayout<3> gCipher;
// DigestObject: digestLength, state, reset, update and digest functions.
enum { kDigestLength, kDigestState, kResetFunction, kUpdateFunction, kDigestFunction };
// Empty until cryDigestInit succeeds; its fields are indexed by the enum above.
JavaLayout<5> gDigest;

// --- ciphers ------------------------------------------------------------------------------

VmStatus cipherCreate(VmThread* thread, CipherId id, ObjectRef key, std::int32_t blockLength, std::int32_t extra,
                      bool encrypt) {
    // The id needs no range check here, since the callers below pass enum constants.
    const CipherRow& row = kCiphers[id];
    vmNativeYield(thread);
    if (!key || !vmIsArrayOfTypeNative(thread, key, jtype::kByte, 1)) return status::kIllegalArgument;
    if (!gCipher.ready) return natThrowCryptoFailure(thread, "cryCipherCreate");
    // A fixed block overrides whatever was passed. For AES and RC5 the argument stands and the
    // setup function judges it.
    if (row.fixedBlock) blockLength = row.fixedBlock;
    // The state array is allocated before the key is copied out, so running out of memory here
    // leaves no key copy to clear.
    const ObjectRef state = vmNewArray(thread, jtype::kByte, static_cast<std::int32_t>(row.stateSize), false);
    if (!state) return status::kOutOfMemory;
    ArrayElementsHandle keyHandle;
    // From here on each way out must wipe this copy and release it, in that order.
    std::uint8_t* keyBytes = vmArrayCopyOut(thread, key, &keyHandle);
    if (!keyBytes) return status::kOutOfMemory;
    const auto keyLength = static_cast<int>(vmArrayLength(thread, key));
    bool ok;
    {
        // The inner block ends the life of this holder before makeObject allocates.
        StateElements record(thread, state);
        if (!record.get()) {
            explicit_bzero(keyBytes, static_cast<std::size_t>(keyLength));
            vmArrayReleaseElements(thread, key, keyHandle);
            return status::kOutOfMemory;
        }
        ok = row.setup(keyBytes, keyLength, blockLength, extra, encrypt, record.get());
    }
    // Runs before the result is looked at, so the copy of a refused key is cleared as well.
    explicit_bzero(keyBytes, static_cast<std::size_t>(keyLength));
    vmArrayReleaseElements(thread, key, keyHandle);
    if (!ok) {
        JavaSlot::setReference(natArgs(thread), 0);  // a key the cipher refuses: no object
        return status::kOk;
    }
    // An object with a longer block would not fit the buffers of cipherCrypt, so it is not made.
    if (blockLength > kMaxBlockLength) return natThrowCryptoFailure(thread, "blockLength > MAX_BLOCK_LENGTH");
    ObjectRef object = 0;
    // The values follow the field order of the layout: block length, state array, block function.
    if (const VmStatus s = makeObject(thread, gCipher, {static_cast<std::uint32_t>(blockLength), state,
                                                        static_cast<std::uint32_t>(id)}, &object))
        return s;
    vmNativeYield(thread);
    JavaSlot::setReference(natArgs(thread), object);
    return status::kOk;
}

// Of these wrappers this one and the RC5 one take a block length from Java; the others pass 8,
// which their rows fix anyway.
VmStatus cipherAes(VmThread* thread, ObjectRef key, std::int32_t blockLength, bool encrypt) {
    return cipherCreate(thread, kAes, key, blockLength, 0, encrypt);
}
VmStatus cipherCast(VmThread* thread, ObjectRef key, bool encrypt) { return cipherCreate(thread, kCast, key, 8, 0, encrypt); }
VmStatus cipherDes(VmThread* thread, ObjectRef key, bool encrypt) { return cipherCreate(thread, kDes, key, 8, 0, encrypt); }
VmStatus cipherRc2(VmThread* thread, ObjectRef key, std::int32_t effectiveBits, bool encrypt) {
    return cipherCreate(thread, kRc2, key, 8, effectiveBits, encrypt);
}
// Java gives rounds before block length, while cipherCreate wants the block length first, so the
// two change places here.
VmStatus cipherRc5(VmThread* thread, ObjectRef key, std::int32_t rounds, std::int32_t blockLength, bool encrypt) {
    return cipherCreate(thread, kRc5, key, blockLength, rounds, encrypt);
}
VmStatus cipherSkipjack(VmThread* thread, ObjectRef key, bool encrypt) {
    return cipherCreate(thread, kSkipjack, key, 8, 0, encrypt);
}

// Every crypto failure of cipherCrypt names this routine, whichever check failed.
constexpr const char* kCrypt = "Ce_Lib_Cipher_crypt";

VmStatus cipherCrypt(VmThread* thread, ObjectRef cipher, ObjectRef in, std::int32_t inOffset, ObjectRef out,
                     std::int32_t outOffset) {
    // The arrays and offsets are judged before the cipher object, so a null cipher together with a
    // negative offset answers an illegal argument, not a null pointer.
    vmNativeYield(thread);
    if (!in || !out || inOffset < 0 || outOffset < 0) return status::kIllegalArgument;
    if (!vmIsArrayOfTypeNative(thread, in, jtype::kByte, 1) || !vmIsArrayOfTypeNative(thread, out, jtype::kByte, 1))
        return status::kIllegalArgument;
    if (vmIsInReadOnlyGroup(thread, out)) return status::kGroupReadOnly;
    if (!cipher) return status::kNullPointer;
    // The class must match before a field is read, because the field positions in gCipher mean
    // nothing in an object of another class.
    if (!gCipher.ready || !vmInstanceOfClassNumber(thread, cipher, static_cast<std::uint32_t>(gCipher.classNumber)))
        return natThrowCryptoFailure(thread, kCrypt);
    const auto blockLength = static_cast<std::int32_t>(readField(thread, cipher, gCipher.fields[kBlockLength]));
    // Read as unsigned, so a field holding -1 becomes 4294967295 and fails the one upper bound
    // below.
    const std::uint32_t id = readField(thread, cipher, gCipher.fields[kBlockFunction]);
    if (id >= std::size(kCiphers) || blockLength < 1 || blockLength > kMaxBlockLength)
        return natThrowCryptoFailure(thread, kCrypt);
    const CipherRow& row = kCiphers[id];
    // The size asked for comes from the row, so the identifier has to be checked before the state
    // array can be.
    const ObjectRef state = stateArray(thread, readField(thread, cipher, gCipher.fields[kCipherState]), row.stateSize);
    if (!state) return natThrowCryptoFailure(thread, kCrypt);
    // Added in 64 bits so that an offset near 2147483647 can't wrap. With a 16-byte block and a
    // 24-byte array, offset 8 ends at 24 and passes; offset 9 ends at 25 and is refused.
    if (std::int64_t{inOffset} + blockLength > vmArrayLength(thread, in) ||
        std::int64_t{outOffset} + blockLength > vmArrayLength(thread, out))
        return status::kIllegalArgument;
    // With separate native buffers, in and out may be the same array, even at overlapping offsets:
    // the input is fully read before any output is written.
    std::uint8_t input[kMaxBlockLength], output[kMaxBlockLength];
    if (!natCopyFromArray(thread, in, inOffset, blockLength, input)) return status::kOutOfMemory;
    ArrayElementsHandle handle;
    const std::uint8_t* record = vmArrayElementsReadOnly(thread, state, &handle);
    if (!record) return status::kOutOfMemory;
    // The object's block length must be the one its record works in: a
    // longer one would run the cipher over bytes the buffers do not hold.
    const bool ok = row.blockLength(record) == blockLength && row.crypt(record, input, output);
    // Released before the result is tested, so the failure path needs no release of its own.
    vmArrayReleaseElements(thread, state, handle);
    explicit_bzero(input, sizeof input);
    if (!ok) return natThrowCryptoFailure(thread, kCrypt);
    const bool copied = natCopyToArray(thread, output, blockLength, out, outOffset);
    explicit_bzero(output, sizeof output);
    if (!copied) return status::kOutOfMemory;
    return vmYieldThread(thread);
}

// --- digests ------------------------------------------------------------------------------

template <std::size_t Id>
VmStatus digestCreate(VmThread* thread) {
    // The row is picked by a template argument, so each algorithm gets a create function that
    // needs nothing from Java.
    const DigestRow& row = kDigests[Id];
    vmNativeYield(thread);
    if (!gDigest.ready) return natThrowCryptoFailure(thread, "cryDigestCreate");
    const ObjectRef state = vmNewArray(thread, jtype::kByte, static_cast<std::int32_t>(row.stateSize), false);
    if (!state) return status::kOutOfMemory;
    bool ok;
    {
        // The new array gets its starting state from the algorithm's reset, so the object is ready
        // for updates as soon as it exists.
        StateElements record(thread, state);
        if (!record.get()) return status::kOutOfMemory;
        ok = row.reset(record.get());
    }
    if (!ok) return natThrowCryptoFailure(thread, "Ce_Lib_Digest_reset");
    if (row.digestLength > kMaxDigestLength) return natThrowCryptoFailure(thread, "digestLength > MAX_DIGEST_LENGTH");
    // The same index goes into the reset, update and digest fields, since one row holds all three
    // functions.
    constexpr auto id = static_cast<std::uint32_t>(Id);
    ObjectRef object = 0;
    if (const VmStatus s =
            makeObject(thread, gDigest, {static_cast<std::uint32_t>(row.digestLength), state, id, id, id}, &object))
        return s;
    vmNativeYield(thread);
    JavaSlot::setReference(natArgs(thread), object);
    return status::kOk;
}

// What a digest object's fields name, checked: its rows and its state array.
struct DigestParts {
    // Kept as three pointers because the object stores three separate indexes, and Java code could
    // make them differ.
    const DigestRow* reset = nullptr;
    const DigestRow* update = nullptr;
    const DigestRow* digest = nullptr;
    std::int32_t digestLength = 0;
    ObjectRef state = 0;
};

// Fills `parts` from the object's fields. On false it may be partly filled and must not be used.
bool digestParts(VmThread* thread, ObjectRef object, DigestParts* parts) {
    if (!gDigest.ready || !vmInstanceOfClassNumber(thread, object, static_cast<std::uint32_t>(gDigest.classNumber)))
        return false;
    const DigestRow* rows[3];
    const std::int32_t fields[3] = {kResetFunction, kUpdateFunction, kDigestFunction};
    std::uint32_t size = 0;
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t id = readField(thread, object, gDigest.fields[fields[i]]);
        if (id >= std::size(kDigests)) return false;
        rows[i] = &kDigests[id];
        // The state must be big enough for whichever function runs. If the fields named rows 0 and
        // 9, with 52 and 212 bytes, an array of 212 would be demanded.
        size = std::max(size, rows[i]->stateSize);
    }
    parts->reset = rows[0];
    parts->update = rows[1];
    parts->digest = rows[2];
    parts->digestLength = static_cast<std::int32_t>(readField(thread, object, gDigest.fields[kDigestLength]));
    parts->state = stateArray(thread, readField(thread, object, gDigest.fields[kDigestState]), size);
    // The length is compared with the row of the digest function, because that is the function
    // that writes the bytes.
    return parts->state && parts->digestLength >= 1 && parts->digestLength <= kMaxDigestLength &&
           parts->digestLength == parts->digest->digestLength;
}

// The checks every digest native makes of its object: nothing when it may
// be used, else what the native answers (0 with the crypto failure pending).
std::optional<VmStatus> checkDigest(VmThread* thread, ObjectRef object, const char* routine, DigestParts* parts) {
    if (!object) return status::kNullPointer;
    // A digest object in a read-only group is refused even for reading out the hash, because
    // finishing stores its state back.
    if (vmIsInReadOnlyGroup(thread, object)) return status::kGroupReadOnly;
    if (!digestParts(thread, object, parts)) return natThrowCryptoFailure(thread, routine);
    return std::nullopt;
}

VmStatus digestReset(VmThread* thread, ObjectRef object) {
    vmNativeYield(thread);
    DigestParts parts;
    if (const auto s = checkDigest(thread, object, "Ce_Lib_Digest_reset", &parts)) return *s;
    bool ok;
    {
        StateElements record(thread, parts.state);
        if (!record.get()) return status::kOutOfMemory;
        // Uses the row named by the object's reset field, on the existing array; no new state is
        // allocated.
        ok = parts.reset->reset(record.get());
    }
    if (!ok) return natThrowCryptoFailure(thread, "Ce_Lib_Digest_reset");
    vmNativeYield(thread);
    return status::kOk;
}

VmStatus digestUpdateByte(VmThread* thread, ObjectRef object, std::int8_t b) {
    vmNativeYield(thread);
    DigestParts parts;
    if (const auto s = checkDigest(thread, object, "Ce_Lib_Digest_update", &parts)) return *s;
    // Java bytes are signed; the cast turns -1 into 255 and gives the update a one-byte buffer to
    // read.
    const auto byte = static_cast<std::uint8_t>(b);
    bool ok;
    {
        StateElements record(thread, parts.state);
        if (!record.get()) return status::kOutOfMemory;
        ok = parts.update->update(record.get(), &byte, 1);
    }
    if (!ok) return natThrowCryptoFailure(thread, "Ce_Lib_Digest_update");
    vmNativeYield(thread);
    return status::kOk;
}

VmStatus digestUpdateRange(VmThread* thread, ObjectRef object, ObjectRef data, std::int32_t offset, std::int32_t length) {
    vmNativeYield(thread);
    // A length of 0 is allowed, also with the offset at the very end; the object is still checked,
    // and nothing is hashed.
    if (!data || offset < 0 || length < 0 || !vmIsArrayOfTypeNative(thread, data, jtype::kByte, 1) ||
        std::int64_t{offset} + length > vmArrayLength(thread, data))
        return status::kIllegalArgument;
    DigestParts parts;
    if (const auto s = checkDigest(thread, object, "Ce_Lib_Digest_update", &parts)) return *s;
    {
        StateElements record(thread, parts.state);
        if (!record.get()) return status::kOutOfMemory;
        auto at = static_cast<std::uint32_t>(offset);
        auto left = static_cast<std::uint32_t>(length);
        // Feeds the hash one contiguous run at a time. The pointer is asked for again after each
        // yield and not kept across it. For 1000 bytes where the first run holds 600, the passes
        // take 600 and then 400, the second cut to what is left.
        while (left > 0) {
            vmNativeYield(thread);
            std::uint32_t run = 0;
            const std::uint8_t* bytes = vmArrayRegionPointer(thread, data, at, &run);
            // A run of zero would leave `left` unchanged and the loop would not end.
            if (!bytes || run == 0) return status::kOutOfMemory;
            run = std::min(run, left);
            // A failure in a later run does not undo the runs already hashed.
            if (!parts.update->update(record.get(), bytes, static_cast<int>(run)))
                return natThrowCryptoFailure(thread, "Ce_Lib_Digest_update");
            at += run;
            left -= run;
        }
    }
    return vmYieldThread(thread);
}

VmStatus digestGetDigest(VmThread* thread, ObjectRef object, ObjectRef out, std::int32_t offset, bool reset) {
    vmNativeYield(thread);
    if (!out || offset < 0 || !vmIsArrayOfTypeNative(thread, out, jtype::kByte, 1)) return status::kIllegalArgument;
    if (vmIsInReadOnlyGroup(thread, out)) return status::kGroupReadOnly;
    DigestParts parts;
    if (const auto s = checkDigest(thread, object, "Ce_Lib_Digest_getDigest", &parts)) return *s;
    // Has to wait for checkDigest, which supplies the digest length.
    if (std::int64_t{offset} + parts.digestLength > vmArrayLength(thread, out)) return status::kIllegalArgument;
    std::uint8_t digest[kMaxDigestLength] = {};
    bool ok;
    {
        StateElements record(thread, parts.state);
        if (!record.get()) return status::kOutOfMemory;
        // Writes to a native buffer first, so a failing digest leaves the Java array untouched.
        ok = parts.digest->digest(record.get(), digest, reset);
    }
    if (!ok) return natThrowCryptoFailure(thread, "Ce_Lib_Digest_getDigest");
    if (!natCopyToArray(thread, digest, parts.digestLength, out, offset)) return status::kOutOfMemory;
    vmNativeYield(thread);
    return status::kOk;
}

// Serves both the cipher and the digest constant native, which answer the same number.
VmStatus classConstant(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), 0x10000);
    return status::kOk;
}

} // namespace

// The names must stand in the order of the cipher enum (block length, state, block function),
// since the layout is later indexed by it.
bool cryCipherInit(VmThread* thread) {
    static const std::uint8_t* const kFields[] = {natname::kCipherBlockLength, natname::kCipherState,
                                                  natname::kCipherBlockFunction};
    return gCipher.find(thread, natname::kCipherObjectClass, kFields);
}

// The five names follow the digest enum in the same way.
bool cryDigestInit(VmThread* thread) {
    static const std::uint8_t* const kFields[] = {natname::kDigestLength, natname::kDigestState,
                                                  natname::kDigestResetFunction, natname::kDigestUpdateFunction,
                                                  natname::kDigestDigestFunction};
    return gDigest.find(thread, natname::kDigestObjectClass, kFields);
}

// A native receives just the thread, while the functions above have typed parameters; cryEntry
// joins the two.
VmStatus natCipherConst(VmThread* thread) { return cryEntry<classConstant>(thread); }
VmStatus natCipherAes(VmThread* thread) { return cryEntry<cipherAes>(thread); }
VmStatus natCipherCast(VmThread* thread) { return cryEntry<cipherCast>(thread); }
VmStatus natCipherDes(VmThread* thread) { return cryEntry<cipherDes>(thread); }
VmStatus natCipherRc2(VmThread* thread) { return cryEntry<cipherRc2>(thread); }
VmStatus natCipherRc5(VmThread* thread) { return cryEntry<cipherRc5>(thread); }
VmStatus natCipherSkipjack(VmThread* thread) { return cryEntry<cipherSkipjack>(thread); }
VmStatus natCipherCrypt(VmThread* thread) { return cryEntry<cipherCrypt>(thread); }
VmStatus natDigestConst(VmThread* thread) { return cryEntry<classConstant>(thread); }
// The template number is the row in kDigests, so moving a row there means renumbering these
// natives.
VmStatus natDigestMd2(VmThread* thread) { return cryEntry<digestCreate<0>>(thread); }
VmStatus natDigestMd4(VmThread* thread) { return cryEntry<digestCreate<1>>(thread); }
VmStatus natDigestMd5(VmThread* thread) { return cryEntry<digestCreate<2>>(thread); }
VmStatus natDigestRipemd128(VmThread* thread) { return cryEntry<digestCreate<3>>(thread); }
VmStatus natDigestRipemd160(VmThread* thread) { return cryEntry<digestCreate<4>>(thread); }
VmStatus natDigestSha1(VmThread* thread) { return cryEntry<digestCreate<5>>(thread); }
VmStatus natDigestSha224(VmThread* thread) { return cryEntry<digestCreate<6>>(thread); }
VmStatus natDigestSha256(VmThread* thread) { return cryEntry<digestCreate<7>>(thread); }
VmStatus natDigestSha384(VmThread* thread) { return cryEntry<digestCreate<8>>(thread); }
VmStatus natDigestSha512(VmThread* thread) { return cryEntry<digestCreate<9>>(thread); }
VmStatus natDigestReset(VmThread* thread) { return cryEntry<digestReset>(thread); }
VmStatus natDigestUpdateRange(VmThread* thread) { return cryEntry<digestUpdateRange>(thread); }
VmStatus natDigestGetDigest(VmThread* thread) { return cryEntry<digestGetDigest>(thread); }
VmStatus natDigestUpdateByte(VmThread* thread) { return cryEntry<digestUpdateByte>(thread); }

} // namespace tarnel::jvm
